// The page's command map held to the native command table. The build writes the
// table's description (every command, how it runs, the arguments its decoders read:
// `tpdev command-table`); `Commands` in commands.ts is read with the TypeScript
// compiler. A command on one side only, or an argument the two sides read
// differently, fails here.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

/** One argument (or record field) as the native decoders read it. */
interface NativeArg {
  key: string;
  type: string;
  nullable: boolean;
  required: boolean;
  fields?: NativeArg[];
}
interface NativeCommand {
  name: string;
  runs: string;
  /** Left out for the module commands the window reads itself. */
  args?: NativeArg[];
}

/** One argument (or record field) as the page's map declares it. */
interface PageArg {
  key: string;
  type: string;
  nullable: boolean;
  optional: boolean;
  fields?: PageArg[];
}

// The test's environment (typed here without pulling in Node's type definitions).
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const TABLE = env.TP_COMMAND_TABLE ?? new URL('../../../../build/command-table.json', import.meta.url).pathname;
const COMMANDS = new URL('./commands.ts', import.meta.url).pathname;

function readNativeTable(): NativeCommand[] {
  const text = ts.sys.readFile(TABLE);
  if (text === undefined) throw new Error(`no native command table at ${TABLE}: build the native side first`);
  return JSON.parse(text) as NativeCommand[];
}

/** `Commands` of commands.ts: command name -> the keys of its `args`. */
function readPageMap(path: string): Map<string, PageArg[]> {
  const program = ts.createProgram([path], {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    lib: ['lib.es2022.d.ts'],
    types: [],
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(path);
  const map = source?.statements.find(
    (s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === 'Commands',
  );
  if (!map) throw new Error(`no interface Commands in ${path}`);

  const argsOf = (type: ts.Type): PageArg[] => checker.getPropertiesOfType(type).map(argOf);
  const argOf = (key: ts.Symbol): PageArg => {
    const declared = checker.getTypeOfSymbol(key);
    const parts = declared.isUnion() ? declared.types : [declared];
    const shape = shapeOf(checker.getNonNullableType(declared));
    return {
      key: key.name,
      ...shape,
      nullable: parts.some((t) => (t.flags & ts.TypeFlags.Null) !== 0),
      optional: (key.flags & ts.SymbolFlags.Optional) !== 0,
    };
  };
  const shapeOf = (type: ts.Type): { type: string; fields?: PageArg[] } => {
    if (checker.isArrayType(type)) {
      const [element] = checker.getTypeArguments(type as ts.TypeReference);
      return { type: `${shapeOf(element).type}[]` };
    }
    if (type.flags & ts.TypeFlags.Object) return { type: checker.typeToString(type), fields: argsOf(type) };
    return { type: checker.typeToString(type) };
  };

  const commands = new Map<string, PageArg[]>();
  for (const command of checker.getPropertiesOfType(checker.getTypeAtLocation(map.name))) {
    const args = checker.getPropertyOfType(checker.getTypeOfSymbol(command), 'args');
    commands.set(command.name, args ? argsOf(checker.getTypeOfSymbol(args)) : []);
  }
  return commands;
}

/**
 * What the page may send must be what the core reads: the same keys, a key left out
 * only where the core allows it, null only where the core reads it as "no value",
 * the same type (records field by field). The core may accept more than the page
 * sends (an optional key the page always gives).
 */
function compareArgs(where: string, native: NativeArg[], page: PageArg[]): string[] {
  const problems: string[] = [];
  for (const n of native) {
    const p = page.find((a) => a.key === n.key);
    const at = `${where} \`${n.key}\``;
    if (!p) {
      problems.push(`${at}: read by the core, missing from the page's map`);
      continue;
    }
    if (p.optional && n.required) problems.push(`${at}: may be left out by the page, required by the core`);
    if (p.nullable && !n.nullable) problems.push(`${at}: may be null on the page, rejected as null by the core`);
    if (n.fields && p.fields) problems.push(...compareArgs(at, n.fields, p.fields));
    else if (n.type !== p.type) problems.push(`${at}: ${p.type} on the page, ${n.type} in the core`);
  }
  for (const p of page) {
    if (!native.some((n) => n.key === p.key)) problems.push(`${where} \`${p.key}\`: in the page's map, never read by the core`);
  }
  return problems;
}

function compare(native: NativeCommand[], page: Map<string, PageArg[]>): string[] {
  const problems: string[] = [];
  for (const command of native) {
    const args = page.get(command.name);
    if (!args) problems.push(`\`${command.name}\`: in the core's table, missing from the page's map`);
    else if (command.args) problems.push(...compareArgs(`\`${command.name}\``, command.args, args));
  }
  for (const name of page.keys()) {
    if (!native.some((c) => c.name === name)) problems.push(`\`${name}\`: in the page's map, not in the core's table`);
  }
  return problems;
}

// The one difference on purpose: the page sends null for an emptied "Context lines"
// field and the core refuses it, so the start fails and the refusal becomes the page
// message (the page validates no option itself). Listed so that it stays the only one.
const KNOWN = [
  '`search_files` `request` `context_lines`: may be null on the page, rejected as null by the core',
  '`start_search` `request` `context_lines`: may be null on the page, rejected as null by the core',
];

describe('the command map', () => {
  // The TypeScript compiler's type check takes a second alone and several on a
  // loaded machine: Vitest's 5 s default would fail it for the machine, not the map.
  it('is the native command table', () => {
    expect(compare(readNativeTable(), readPageMap(COMMANDS))).toEqual(KNOWN);
  }, 60_000);

  const arg = (key: string, type: string, more: Partial<NativeArg> = {}): NativeArg => ({
    key,
    type,
    nullable: false,
    required: true,
    ...more,
  });
  const page = (key: string, type: string, more: Partial<PageArg> = {}): PageArg => ({
    key,
    type,
    nullable: false,
    optional: false,
    ...more,
  });
  it.each<[string, NativeCommand[], [string, PageArg[]][], string[]]>([
    ['a command of the core only', [{ name: 'a', runs: 'serial', args: [] }], [], ['`a`: in the core\'s table, missing from the page\'s map']],
    ['a command of the page only', [], [['a', []]], ['`a`: in the page\'s map, not in the core\'s table']],
    [
      'keys on one side only',
      [{ name: 'a', runs: 'serial', args: [arg('x', 'string')] }],
      [['a', [page('y', 'string')]]],
      ["`a` `x`: read by the core, missing from the page's map", "`a` `y`: in the page's map, never read by the core"],
    ],
    [
      'another type, an optional or null the core refuses',
      [{ name: 'a', runs: 'serial', args: [arg('x', 'number'), arg('y', 'string'), arg('z', 'string')] }],
      [['a', [page('x', 'string'), page('y', 'string', { optional: true }), page('z', 'string', { nullable: true })]]],
      [
        '`a` `x`: string on the page, number in the core',
        '`a` `y`: may be left out by the page, required by the core',
        '`a` `z`: may be null on the page, rejected as null by the core',
      ],
    ],
    [
      "a record's field; a page that always sends an optional key",
      [{ name: 'a', runs: 'serial', args: [arg('r', 'R', { fields: [arg('f', 'boolean')] }), arg('o', 'number', { nullable: true, required: false })] }],
      [['a', [page('r', 'R', { fields: [page('f', 'number')] }), page('o', 'number')]]],
      ['`a` `r` `f`: number on the page, boolean in the core'],
    ],
    [
      'the window reads its own arguments',
      [{ name: 'plugin:x|y', runs: 'window' }],
      [['plugin:x|y', [page('anything', 'string')]]],
      [],
    ],
  ])('finds %s', (_, native, pageMap, problems) => {
    expect(compare(native, new Map(pageMap))).toEqual(problems);
  });
});
