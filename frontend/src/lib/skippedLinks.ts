// The one message naming the links a folder walk passed over (the folder
// scan of an import, a package's ZIP), each under its reason.
import type { SkippedLink } from '../api/records';

const REASONS: Record<SkippedLink['reason'], string> = {
  loop: '循环链接',
  dangling: '目标不存在的链接',
  outside: '指向允许读取范围之外的链接',
};

export function skippedLinksText(where: string, skipped: readonly SkippedLink[]): string {
  const lines = skipped.map((s) => `${REASONS[s.reason] ?? s.reason}: ${s.relative_path}`);
  return `${where}跳过了 ${skipped.length} 个链接:\n${lines.join('\n')}`;
}
