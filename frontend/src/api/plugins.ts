// The shell's plugin calls the page makes, beside the commands: each one's
// argument keys with their types and the reply it answers, as the plugins
// declare them (src/shell/plugins.cpp). `invoke` types these calls by name
// from this map as it types the commands; test/commandContract.test.ts
// compares it with the declarations `quillstone-headless --plugins` prints.
import type { ArgsOf, CommandSpec, ReplyValue } from './commands';

export const pluginContract = {
  'plugin:dialog|open': { args: { options: 'OpenDialogOptions?' }, reply: 'string | string[] | null' },
  'plugin:dialog|save': { args: { options: 'SaveDialogOptions?' }, reply: 'string | null' },
  'plugin:dialog|message': { args: { message: 'string', options: 'MessageOptions?' }, reply: 'boolean' },
  'plugin:fs|read_file': { args: { path: 'string' }, reply: 'bytes' },
} as const satisfies Record<string, CommandSpec>;

type Contract = typeof pluginContract;
// Each plugin call's argument object and reply, by name.
export type PluginCalls = {
  [N in keyof Contract]: { args: ArgsOf<Contract[N]['args']>; reply: ReplyValue<Contract[N]['reply']> };
};
