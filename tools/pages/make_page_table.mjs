// Turns the built page (a folder of files) into a C++ source holding the page-file
// table: every file Brotli-compressed, with its path under the page's origin, its
// content type and its plain size, sorted by path for binary search.
//
//   node make_page_table.mjs DIST_DIR OUT.cpp
//
// The content types are decided here, once, for every server of the table.
import { brotliCompressSync, constants } from 'node:zlib';
import { readdirSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join, dirname, extname, relative, sep } from 'node:path';

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};

const [distDir, outFile] = process.argv.slice(2);
if (!distDir || !outFile) {
  console.error('usage: make_page_table.mjs DIST_DIR OUT.cpp');
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) return walk(full);
    return entry.isFile() ? [full] : [];
  });
}

const files = walk(distDir)
  .map((full) => ({ full, path: '/' + relative(distDir, full).split(sep).join('/') }))
  .sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));

if (!files.some((f) => f.path === '/index.html')) {
  console.error(`make_page_table: ${distDir} has no index.html`);
  process.exit(1);
}

function cString(text) {
  return JSON.stringify(text); // paths and types are plain ASCII: JSON quoting is valid C++
}

function byteList(bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 24) {
    lines.push('    ' + Array.from(bytes.subarray(i, i + 24), (b) => `0x${b.toString(16).padStart(2, '0')}`).join(','));
  }
  return lines.join(',\n');
}

// FNV-1a, 64 bits, of the plain bytes: Brotli has no checksum of its own, so a damaged
// stream can decode "successfully" to other bytes of the same size.
function fnv1a64(bytes) {
  let hash = 0xcbf29ce484222325n;
  for (const b of bytes) hash = BigInt.asUintN(64, (hash ^ BigInt(b)) * 0x100000001b3n);
  return `0x${hash.toString(16).padStart(16, '0')}ULL`;
}

const arrays = [];
const entries = [];
files.forEach((file, i) => {
  const type = CONTENT_TYPES[extname(file.path).toLowerCase()];
  if (!type) {
    console.error(`make_page_table: no content type for ${file.path}`);
    process.exit(1);
  }
  const plain = readFileSync(file.full);
  const packed = brotliCompressSync(plain, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: plain.length },
  });
  arrays.push(`constexpr unsigned char kFile${i}[] = {\n${byteList(packed)}\n};`);
  entries.push(`    {${cString(file.path)}, ${cString(type)}, kFile${i}, sizeof kFile${i}, ${plain.length}, ${fnv1a64(plain)}},`);
});

const source = `// Generated from the built page by tools/pages/make_page_table.mjs; do not edit.
#include "pages/page_files.hpp"

namespace tp::pages {
namespace {

${arrays.join('\n\n')}

constexpr PageFile kTable[] = {
${entries.join('\n')}
};

}  // namespace

std::span<const PageFile> page_files() { return kTable; }

}  // namespace tp::pages
`;

mkdirSync(dirname(outFile), { recursive: true });
writeFileSync(outFile, source);
