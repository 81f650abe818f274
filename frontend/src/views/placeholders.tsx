// The panels and dialogs that the shell hosts and that are filled in with
// their own work: each takes its place and its inputs already.
import { useEffect } from 'preact/hooks';
import { AppIcon } from './AppIcon';
import { Modal, SimpleDialog } from './Modal';
import { useState } from 'preact/hooks';
import { projectStore } from '../stores/projectStore';

interface PreviewPanelProps {
  onGeneratorVisibilityChange: (shown: boolean) => void;
}

export function PreviewPanel({ onGeneratorVisibilityChange }: PreviewPanelProps) {
  useEffect(() => {
    onGeneratorVisibilityChange(false);
  }, [onGeneratorVisibilityChange]);
  return <div class="panel preview-panel" data-panel="preview" />;
}
