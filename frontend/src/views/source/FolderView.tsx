// A folder's head in the source panel's tree: its name, how many documents
// its whole subtree holds, and the progress bar of their classification.
// The folder's documents and subfolders are rows of their own below it.
import type { ProjectDocument } from '../../api/records';
import { AppIcon } from '../AppIcon';
import { folderProgressColor, percentage, type TreeRow } from './sourceTree';
import './sourceRows.css';

export const FOLDER_INDENT_PX = 14;

export function FolderView({ row }: { row: Extract<TreeRow<ProjectDocument>, { kind: 'folder' }> }) {
  const { node, total, classified } = row;
  const pct = percentage(classified, total);
  return (
    <div class="folder-node" data-folder-path={node.path} style={{ marginLeft: `${row.depth * FOLDER_INDENT_PX}px` }}>
      <div class="folder-head">
        <AppIcon name="folder" size={12} />
        <span class="folder-name">{node.name}</span>
        <span class="folder-count">{total} 份</span>
        <span class="folder-bar" title={`${classified}/${total} 已分类`}>
          <span class="folder-bar-fill" style={{ width: `${pct}%`, background: folderProgressColor(pct) }} />
        </span>
      </div>
    </div>
  );
}
