// The product mark; the files sit beside the entry page.
export const LOGO_LIGHT = 'logo-light.svg';
export const LOGO_DARK = 'logo-dark.svg';

interface LogoProps {
  variant: 'light' | 'dark' | 'auto';
  width: number;
  height?: number;
  class?: string;
}

// "light" is the mark for light backgrounds, "dark" for dark ones, "auto"
// follows the system's colour scheme.
export function Logo({ variant, width, height, class: extra }: LogoProps) {
  const img = (
    <img
      class={extra}
      src={variant === 'dark' ? LOGO_DARK : LOGO_LIGHT}
      width={width}
      height={height ?? width}
      alt="Quillstone"
      draggable={false}
    />
  );
  if (variant !== 'auto') return img;
  return (
    <picture>
      <source srcset={LOGO_DARK} media="(prefers-color-scheme: dark)" />
      {img}
    </picture>
  );
}
