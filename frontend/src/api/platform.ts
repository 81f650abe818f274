// The desktop shell's dialog and file services, as the views use them.
// Message boxes never block the page: showMessage returns at once.
// Confirmations are awaited and answer true only on a yes.
import { stepCounts } from '../lib/stepCounts';
import { userErrorText } from '../text/failureTexts';
import { invoke, readFileWithMd5 } from './invoke';
import type { MessageOptions, OpenDialogOptions, SaveDialogOptions } from './records';

export type { DialogFilter, OpenDialogOptions, SaveDialogOptions } from './records';

// The text of any failure as the user reads it: the backend's as it came,
// a library's English put into Chinese (text/failureTexts.ts).
export function errorText(err: unknown): string {
  return userErrorText(err);
}

// Answers null when cancelled, one path, or a list of paths when several
// files are allowed.
export async function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  const answer = await invoke('plugin:dialog|open', { options });
  return answer ?? null;
}

// One folder, or null for a cancel (a list counts as a cancel).
export async function chooseFolder(defaultPath?: string): Promise<string | null> {
  const options: OpenDialogOptions = { directory: true, multiple: false };
  if (defaultPath) options.defaultPath = defaultPath;
  const answer = await openDialog(options);
  return typeof answer === 'string' ? answer : null;
}

export async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  const answer = await invoke('plugin:dialog|save', { options });
  return typeof answer === 'string' ? answer : null;
}

// Reads a file whole; fails with the platform's text.
export async function readFileBytes(path: string): Promise<Uint8Array> {
  return invoke('plugin:fs|read_file', { path });
}

// Reads a file whole and, in the window, takes its MD5 digest in the same
// pass; `md5` is absent where the platform reads the bytes only.
export async function readFileWithDigest(path: string): Promise<{ bytes: Uint8Array; md5?: string }> {
  if (readFileWithMd5) return readFileWithMd5(path);
  return { bytes: await invoke('plugin:fs|read_file', { path }) };
}

// Shows a notice or a failure and returns at once.
export function showMessage(text: string, kind: 'info' | 'warning' | 'error' = 'info'): void {
  stepCounts.messagesPending += 1;
  invoke('plugin:dialog|message', { message: text, options: { kind } })
    .catch((err: unknown) => {
      console.error('failed to show a message', errorText(err));
    })
    .finally(() => {
      stepCounts.messagesPending -= 1;
    });
}

// "{action}失败: {error}", without blocking.
export function reportFailure(action: string, err: unknown): void {
  showMessage(`${action}失败: ${errorText(err)}`, 'error');
}

// Asks a yes/no question and waits for the answer.
export async function confirmDialog(text: string, title?: string): Promise<boolean> {
  const options: MessageOptions = { kind: 'confirm' };
  if (title) options.title = title;
  const answer = await invoke('plugin:dialog|message', { message: text, options });
  return answer === true;
}
