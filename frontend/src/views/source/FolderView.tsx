// A folder of the source panel's tree with its progress bar, its documents
// and its subfolders; the root shows only its content.
import type { ProjectDocument } from '../../api/records';
import { AppIcon } from '../AppIcon';
import { DocumentRow } from './DocumentRow';
import type { PanelState } from './panelState';
import { folderProgressColor, isAwaiting, percentage, subtreeDocuments, type FolderNode } from './sourceTree';
import './sourceRows.css';

export function FolderView({ node, depth, state }: { node: FolderNode<ProjectDocument>; depth: number; state: PanelState }) {
  const content = (
    <>
      {node.documents.map((d) => (
        <DocumentRow key={d.id} doc={d} state={state} />
      ))}
      {node.folders.map((f) => (
        <FolderView key={f.path} node={f} depth={depth + 1} state={state} />
      ))}
    </>
  );
  if (depth === 0) return content;
  const all = subtreeDocuments(node);
  const classified = all.filter((d) => !isAwaiting(d)).length;
  const pct = percentage(classified, all.length);
  return (
    <div class="folder-node" data-folder-path={node.path}>
      <div class="folder-head">
        <AppIcon name="folder" size={12} />
        <span class="folder-name">{node.name}</span>
        <span class="folder-count">{all.length} 份</span>
        <span class="folder-bar" title={`${classified}/${all.length} 已分类`}>
          <span class="folder-bar-fill" style={{ width: `${pct}%`, background: folderProgressColor(pct) }} />
        </span>
      </div>
      {content}
    </div>
  );
}
