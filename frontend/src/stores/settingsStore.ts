// The preferences for every view; each change is validated and stored at once.
import { signal } from '@preact/signals';
import { loadUiSettings, mergeUiSettings, saveUiSettings, type UiSettings } from '../settings/uiSettings';

const settings = signal<UiSettings>(loadUiSettings());

function updateSettings(change: Partial<UiSettings>): void {
  const next = mergeUiSettings(settings.peek(), change);
  settings.value = next;
  saveUiSettings(next);
}

export const settingsStore = { settings, updateSettings };
