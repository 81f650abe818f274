// The notice shown once after the window loaded the page again because the
// page's process had ended (the window marks that load with
// "?restarted=1"): the workspace comes back by itself, unsaved chapter
// drafts when their document is opened again. The notice stays until it is
// dismissed; the mark is taken off the address so that nothing shows it again.
import { useState } from 'preact/hooks';
import './restartNotice.css';

export const RESTART_NOTICE = '页面意外结束，已重新载入。未保存的章节草稿会在重新打开其文档时提供恢复。';

function takeRestartMark(): boolean {
  if (typeof window === 'undefined') return false;
  const params = new URLSearchParams(window.location.search);
  if (params.get('restarted') !== '1') return false;
  try {
    window.history.replaceState(null, '', window.location.pathname);
  } catch {
    /* the mark stays in the address; the notice still shows once */
  }
  return true;
}

const restarted = takeRestartMark();

export function RestartNotice() {
  const [shown, setShown] = useState(restarted);
  if (!shown) return null;
  return (
    <div class="restart-notice" role="status">
      <span>{RESTART_NOTICE}</span>
      <button type="button" onClick={() => setShown(false)}>
        知道了
      </button>
    </div>
  );
}
