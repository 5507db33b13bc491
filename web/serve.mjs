// Serves a folder on 127.0.0.1, as any static server would: `node serve.mjs FOLDER [PORT]` prints
// the page's address and serves until stopped. A port of 0, or one taken, serves on a free one.
import { createReadStream, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8', '.png': 'image/png',
};

// The strictest policy the page works under. xterm.js puts its own <style> elements into the
// page ('unsafe-inline' styles); the page compiles WebAssembly ('wasm-unsafe-eval') and turns
// the next program's loader, fetched inside tt_l.CHN, into code ('unsafe-eval'); the rest comes
// from the site itself, and the page's icon is a data: address.
export const kContentSecurityPolicy = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval' " +
  "'unsafe-eval'; style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src 'self'; " +
  "img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A request for a file of `root`: its path, or null for anything outside it.
function FileOf(root, url) {
  let path;
  try {
    path = decodeURIComponent(new URL(url, 'http://host').pathname);
  } catch {
    return null;
  }
  const file = normalize(join(root, path));
  return file === root || file.startsWith(root + sep) ? file : null;
}

// Answers one request from the folder; `answer` may take it first (the tests' faults).
export function SiteServer(root, answer = () => false) {
  const folder = normalize(root);
  return createServer((request, response) => {
    if (answer(request, response)) return;
    const file = FileOf(folder, request.url);
    let info = null;
    try {
      info = file && statSync(file);
    } catch {
      info = null;
    }
    if (info && info.isDirectory() && !request.url.split('?')[0].endsWith('/')) {
      response.writeHead(301, { Location: request.url.split('?')[0] + '/' });
      response.end();
      return;
    }
    const target = info && info.isDirectory() ? join(file, 'index.html') : file;
    let size = -1;
    try {
      size = target ? statSync(target).size : -1;
    } catch {
      size = -1;
    }
    if (size < 0) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found\n');
      return;
    }
    response.writeHead(200, {
      'Content-Type': kTypes[extname(target)] || 'application/octet-stream',
      'Content-Length': size,
      'Cache-Control': 'no-cache',
      'X-Content-Type-Options': 'nosniff',
      ...(extname(target) === '.html' ? { 'Content-Security-Policy': kContentSecurityPolicy } : {}),
    });
    createReadStream(target).pipe(response);
  });
}

export function Listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', (failure) => {
      if (failure.code === 'EADDRINUSE' && port !== 0) resolve(Listen(server, 0));
      else reject(failure);
    });
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

if (process.argv[1] && process.argv[1].endsWith('serve.mjs')) {
  const [folder, port = '8000'] = process.argv.slice(2);
  const server = SiteServer(folder);
  const bound = await Listen(server, Number(port));
  console.log(`Serving ${folder} at http://127.0.0.1:${bound}/ (Ctrl-C stops it)`);
}
