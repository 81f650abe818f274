// The command client's failures: the backend's text unchanged and its kind,
// over the framed POST (a header) and over the window's message bridge and
// direct channel (the kind before the text, which the client takes off).
import { afterEach, describe, expect, it, vi } from 'vitest';

type Client = typeof import('../src/api/invoke');

async function failure(client: Client, cmd: 'list_projects' | 'create_project' = 'list_projects') {
  try {
    await client.invoke(cmd, cmd === 'create_project' ? { name: 'p' } : {});
  } catch (err) {
    return err as InstanceType<Client['CommandError']>;
  }
  throw new Error('the call did not fail');
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('invoke failures', () => {
  it('over the framed POST take the kind from the reply header', async () => {
    const cases: [Record<string, string>, string, string][] = [
      [{ 'X-Quillstone-Reply': 'error', 'X-Quillstone-Error-Kind': 'busy' }, '创建项目失败: database is locked', 'busy'],
      [{ 'X-Quillstone-Reply': 'error', 'X-Quillstone-Error-Kind': 'refusal' }, '状态无效', 'refusal'],
      [{ 'X-Quillstone-Reply': 'error' }, 'Command x not found', 'internal'],
      [{}, 'gateway down', 'internal'],
    ];
    for (const [headers, text, kind] of cases) {
      vi.stubGlobal('fetch', async () => new Response(text, { status: 200, headers }));
      const client = await import('../src/api/invoke');
      const err = await failure(client);
      expect(err).toBeInstanceOf(client.CommandError);
      expect([err.message, err.kind]).toEqual([text, kind]);
      vi.resetModules();
    }
  });

  it('over the message bridge ask for the kind and keep the text as it was', async () => {
    const sent: unknown[] = [];
    let answer = '';
    vi.stubGlobal('window', {
      webkit: {
        messageHandlers: {
          quillstone: {
            postMessage: async (message: unknown) => {
              sent.push(message);
              throw new Error(answer);
            },
          },
        },
      },
    });
    const client = await import('../src/api/invoke');
    const cases: [string, string, string][] = [
      [
        'argument\ninvalid args `name` for command `create_project`: missing',
        'invalid args `name` for command `create_project`: missing',
        'argument',
      ],
      ['busy\n创建项目失败: database is locked', '创建项目失败: database is locked', 'busy'],
      ['refusal\n第一行\n第二行', '第一行\n第二行', 'refusal'],
      ['forbidden origin', 'forbidden origin', 'internal'],
      ['two\nlines', 'two\nlines', 'internal'],
    ];
    for (const [wire, text, kind] of cases) {
      answer = wire;
      const err = await failure(client, 'create_project');
      expect([err.message, err.kind]).toEqual([text, kind]);
    }
    expect(sent[0]).toEqual({ cmd: 'create_project', args: { name: 'p' }, errorKind: true });
  });

  it('over the direct channel take the kind off the reply, and a closed channel is internal', async () => {
    let listener: (id: number, error: boolean, text: string) => void = () => {};
    const calls: [number, string][] = [];
    vi.stubGlobal('window', {
      webkit: { messageHandlers: { quillstone: { postMessage: async () => 'null' } } },
      __quillstoneNative: {
        readFile: () => new Uint8Array(),
        stageBytes: () => '',
        call: (id: number, text: string) => (calls.push([id, text]), true),
        onReply: (fn: typeof listener) => (listener = fn),
      },
    });
    const client = await import('../src/api/invoke');
    const pending = failure(client);
    await Promise.resolve();
    const [id, text] = calls[0]!;
    expect(JSON.parse(text)).toEqual({ cmd: 'list_projects', args: {}, errorKind: true });
    listener(id, true, 'refusal\n数据库未加载');
    const err = await pending;
    expect([err.message, err.kind]).toEqual(['数据库未加载', 'refusal']);

    const cut = failure(client);
    await Promise.resolve();
    listener(0, true, '');
    expect(await cut).toMatchObject({ message: 'the connection to the application was closed', kind: 'internal' });
  });
});

describe('invoke replies on the direct channel', () => {
  it('read a long reply handed over as its UTF-8 bytes as the same text', async () => {
    let listener: (id: number, error: boolean, text: string | Uint8Array) => void = () => {};
    const calls: number[] = [];
    vi.stubGlobal('window', {
      webkit: { messageHandlers: { quillstone: { postMessage: async () => 'null' } } },
      __quillstoneNative: {
        readFile: () => new Uint8Array(),
        stageBytes: () => '',
        call: (id: number) => (calls.push(id), true),
        onReply: (fn: typeof listener) => (listener = fn),
      },
    });
    const client = await import('../src/api/invoke');
    const projects = [{ id: 1, name: '青石 项目 🏗', description: 'ä\u00a0b\u2028c' }];
    const text = JSON.stringify(projects);
    const utf8 = new TextEncoder();
    for (const reply of [text, utf8.encode(text)]) {
      const pending = client.invoke('list_projects');
      await Promise.resolve();
      listener(calls.at(-1)!, false, reply);
      expect(await pending).toEqual(projects);
    }
    for (const reply of ['refusal\n数据库未加载', utf8.encode('refusal\n数据库未加载')]) {
      const pending = failure(client);
      await Promise.resolve();
      listener(calls.at(-1)!, true, reply);
      expect(await pending).toMatchObject({ message: '数据库未加载', kind: 'refusal' });
    }
  });
});
