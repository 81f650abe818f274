// Checks a call of the page against the command contract and the plugins'
// declarations the way the backend's Args does: an undeclared key, a value
// of another type than declared or a missing required key is a fault of the
// caller.
import { commandContract } from '../../src/api/commands';
import { pluginContract } from '../../src/api/plugins';

const contract: Record<string, { args: Record<string, string>; reply: string } | undefined> = {
  ...commandContract,
  ...pluginContract,
};

function fits(type: string, value: unknown): boolean {
  if (type.endsWith('?')) return value === null || fits(type.slice(0, -1), value);
  if (type.endsWith('[]')) return Array.isArray(value) && value.every((v) => fits(type.slice(0, -2), v));
  switch (type) {
    case 'i64':
      return Number.isSafeInteger(value);
    case 'string':
      return typeof value === 'string';
    case 'boolean':
      return typeof value === 'boolean';
    case 'bytes':
      return value instanceof Uint8Array;
    default:
      // A structured record (ChapterCut, OpenDialogOptions): the backend decodes it.
      return typeof value === 'object' && value !== null;
  }
}

// The fault of the call, or null when the contract allows it.
export function contractFault(cmd: string, args: Record<string, unknown>): string | null {
  const spec = contract[cmd];
  if (!spec) return `${cmd}: no such command`;
  for (const [key, value] of Object.entries(args)) {
    if (value === undefined) continue; // left out of the JSON text
    const type = spec.args[key];
    if (!type) return `${cmd}: undeclared argument ${key}`;
    if (!fits(type, value)) return `${cmd}: argument ${key} is not ${type}`;
  }
  for (const [key, type] of Object.entries(spec.args)) {
    if (!type.endsWith('?') && args[key] === undefined) return `${cmd}: missing argument ${key}`;
  }
  return null;
}
