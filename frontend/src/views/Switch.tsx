interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label?: string;
  text?: string;
  disabled?: boolean;
}

// An on/off switch, optionally with a text beside it.
export function Switch({ checked, onChange, label, text, disabled }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      class={checked ? 'switch is-on' : 'switch'}
      aria-checked={checked ? 'true' : 'false'}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span class="switch-track">
        <span class="switch-thumb" />
      </span>
      {text ? <span class="switch-text">{text}</span> : null}
    </button>
  );
}
