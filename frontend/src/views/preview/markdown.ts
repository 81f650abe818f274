// A Markdown file as the preview shows it: GitHub-flavoured Markdown turned
// into HTML, with the source's own HTML dropped and the result cleaned again
// before it reaches the page. Links keep only web and mail targets; images
// are never loaded, their alternative text stands in their place.
import DOMPurify from 'dompurify';
import { Marked } from 'marked';

const escapeHtml = (text: string): string =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

const converter = new Marked({
  gfm: true,
  breaks: false,
  renderer: {
    // HTML blocks and inline tags of the source.
    html: () => '',
    image: ({ text }) => `<span class="md-image-alt">${escapeHtml(text)}</span>`,
  },
});

export const SAFE_LINK = /^(?:https?|mailto):/i;

// The markup the converter makes from Markdown syntax, and nothing else.
const purify = DOMPurify(window);
const PURIFY_CONFIG = {
  ALLOWED_TAGS: [
    'h1',
    'h2',
    'h3',
    'h4',
    'h5',
    'h6',
    'p',
    'br',
    'hr',
    'ul',
    'ol',
    'li',
    'blockquote',
    'pre',
    'code',
    'em',
    'strong',
    'del',
    'a',
    'table',
    'thead',
    'tbody',
    'tr',
    'th',
    'td',
    'input',
    'span',
  ],
  ALLOWED_ATTR: ['href', 'title', 'align', 'start', 'type', 'checked', 'disabled', 'class'],
  ALLOWED_URI_REGEXP: SAFE_LINK,
  ALLOW_DATA_ATTR: false,
};
purify.addHook('afterSanitizeAttributes', (node) => {
  if (node.nodeName === 'A' && node.hasAttribute('href')) node.setAttribute('rel', 'noopener noreferrer');
  if (node.nodeName === 'INPUT') {
    if (node.getAttribute('type') !== 'checkbox') node.remove();
    else node.setAttribute('disabled', '');
  }
});

// Bytes as UTF-8 text: an invalid sequence becomes U+FFFD, a leading
// byte-order mark is dropped.
export function decodeUtf8(bytes: Uint8Array): string {
  return new TextDecoder('utf-8').decode(bytes);
}

export function renderMarkdown(source: string): string {
  const html = converter.parse(source, { async: false });
  return purify.sanitize(html, PURIFY_CONFIG);
}
