// The line icon set: a 24 by 24 view box, outlines in the current text colour.

// A gear of eight teeth around a hub, as one closed outline.
function gearPath(): string {
  const teeth = 8;
  const outer = 9.6;
  const inner = 7.4;
  const pts: string[] = [];
  for (let i = 0; i < teeth; i++) {
    const a = (i / teeth) * Math.PI * 2;
    const half = Math.PI / teeth;
    const step = [
      [a - half * 0.95, inner],
      [a - half * 0.45, outer],
      [a + half * 0.45, outer],
      [a + half * 0.95, inner],
    ] as const;
    for (const [ang, r] of step) pts.push(`${(12 + r * Math.cos(ang)).toFixed(2)} ${(12 + r * Math.sin(ang)).toFixed(2)}`);
  }
  return `M${pts.join('L')}Z`;
}

const PAGE = 'M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z M14 3v5h5';

export const appIconPaths = {
  add: ['M12 5v14', 'M5 12h14'],
  building: ['M3.5 21h17', 'M6 21V4h12v17', 'M9 7.5h2', 'M13 7.5h2', 'M9 11.5h2', 'M13 11.5h2', 'M10.5 21v-4.5h3V21'],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  document: [PAGE, 'M9 13h6', 'M9 17h6'],
  edit: ['M4 20h4L19 9a2.1 2.1 0 0 0-4-4L4 16z', 'M13.5 6.5l4 4'],
  file: [PAGE],
  'fit-height': ['M7.5 3h9v18h-9z', 'M12 7v10', 'M10 9l2-2 2 2', 'M10 15l2 2 2-2'],
  'fit-width': ['M3 7.5h18v9H3z', 'M7 12h10', 'M9 10l-2 2 2 2', 'M15 10l2 2-2 2'],
  first: ['M6 5v14', 'M17 6l-6 6 6 6'],
  folder: ['M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'],
  info: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M12 11v5', 'M12 7.8v.2'],
  keyboard: [
    'M4 6h16a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1z',
    'M7 10h.01',
    'M10.3 10h.01',
    'M13.7 10h.01',
    'M17 10h.01',
    'M8 14.5h8',
  ],
  last: ['M7 6l6 6-6 6', 'M18 5v14'],
  lightning: ['M13 2L4.5 13.5H11L10 22l8.5-11.5H12z'],
  list: ['M9 6h11', 'M9 12h11', 'M9 18h11', 'M4.5 6h.01', 'M4.5 12h.01', 'M4.5 18h.01'],
  next: ['M9 6l6 6-6 6'],
  prev: ['M15 6l-6 6 6 6'],
  project: ['M3 21h18', 'M5 21V10.5L12 4l7 6.5V21', 'M10 21v-5h4v5'],
  reset: ['M3.5 12a8.5 8.5 0 1 0 2.6-6.1', 'M3.5 4v4.5H8'],
  search: ['M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14z', 'M20 20l-4-4'],
  settings: [gearPath(), 'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z'],
  stack: ['M12 3l9 4.5-9 4.5-9-4.5z', 'M3 12l9 4.5 9-4.5', 'M3 16.5l9 4.5 9-4.5'],
  trash: ['M4 7h16', 'M9.5 7V4h5v3', 'M6 7l1 13h10l1-13', 'M10 11v5.5', 'M14 11v5.5'],
  upload: ['M12 16V4', 'M7 9l5-5 5 5', 'M4 20h16'],
  warning: ['M12 3.5L2.5 20h19z', 'M12 10v4.5', 'M12 17.3v.2'],
  'zoom-in': ['M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14z', 'M20 20l-4-4', 'M8 11h6', 'M11 8v6'],
  'zoom-out': ['M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14z', 'M20 20l-4-4', 'M8 11h6'],
} as const satisfies Record<string, readonly string[]>;

export type AppIconName = keyof typeof appIconPaths;

interface AppIconProps {
  name: AppIconName | string;
  size?: number;
  class?: string;
  title?: string;
}

export function AppIcon({ name, size = 16, class: extra, title }: AppIconProps) {
  const paths: readonly string[] = Object.hasOwn(appIconPaths, name) ? appIconPaths[name as AppIconName] : [];
  return (
    <svg
      class={extra ? `app-icon ${extra}` : 'app-icon'}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.9"
      stroke-linecap="round"
      stroke-linejoin="round"
      data-icon={name}
      role={title ? 'img' : undefined}
      aria-label={title}
      aria-hidden={title ? undefined : 'true'}
    >
      {title ? <title>{title}</title> : null}
      {paths.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

export function FileIcon({ size, class: extra, title }: Omit<AppIconProps, 'name'>) {
  return <AppIcon name="file" size={size} class={extra} title={title} />;
}
