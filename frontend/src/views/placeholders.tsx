// The panels and dialogs that the shell hosts and that are filled in with
// their own work: each takes its place and its inputs already.
import { useEffect } from 'preact/hooks';
import { AppIcon } from './AppIcon';
import { Modal, SimpleDialog } from './Modal';
import { useState } from 'preact/hooks';
import { projectStore } from '../stores/projectStore';

export function SourcePanel() {
  return (
    <div class="panel source-panel" data-panel="source">
      <div class="panel-header">源文档</div>
    </div>
  );
}

interface PreviewPanelProps {
  onGeneratorVisibilityChange: (shown: boolean) => void;
}

export function PreviewPanel({ onGeneratorVisibilityChange }: PreviewPanelProps) {
  useEffect(() => {
    onGeneratorVisibilityChange(false);
  }, [onGeneratorVisibilityChange]);
  return <div class="panel preview-panel" data-panel="preview" />;
}
