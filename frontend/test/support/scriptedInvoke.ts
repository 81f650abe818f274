// A scripted stand-in for the command client (src/api/invoke.ts) in the unit
// tests: every call is recorded in order, and answered by the handler of its
// command; a command without a handler fails, and so does a call the command
// contract does not allow (an undeclared or mistyped argument key). A test keeps the script in
// vi.hoisted so that it outlives vi.resetModules:
//
//   const script = vi.hoisted((): Script => ({ handlers: new Map(), calls: [] }));
//   vi.mock('../src/api/invoke', async () => (await import('./support/scriptedInvoke')).scriptedInvoke(script));
import { vi } from 'vitest';
import { contractFault } from './contractCheck';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Script {
  handlers: Map<string, Handler>;
  calls: { cmd: string; args: Record<string, unknown> }[];
}

// The mocked module, answering from `script`.
export function scriptedInvoke(script: Script) {
  return {
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      script.calls.push({ cmd, args });
      const fault = contractFault(cmd, args);
      if (fault) throw new Error(`call outside the command contract: ${fault}`);
      const handler = script.handlers.get(cmd);
      if (!handler) throw new Error(`no handler for ${cmd}`);
      return handler(args);
    }),
  };
}
