// A stand-in for the maker's web service on a loopback port, for the page's
// release check and consent record: `GET /api/latest-release` answers the chosen
// release scenario, `POST /api/telemetry/consent` keeps the raw body text and
// answers the chosen status. CORS headers and preflights are answered as a real
// service must for the app's own origin. Used in-process by Vitest and by the
// browser and window tests. Window tests also talk to the script they run in the
// page through it (the only other origin the page may reach): each `POST /probe`
// carries one message from the page and waits for the test's reply.
//
//     const stub = await startServiceStub();
//     stub.release = 'newer';        // or 'same', 'malformed', 'error', 'not-found', 'empty', 'null', 'hang', or any object
//     stub.consentStatus = 503;      // or 'hang'
//     ... stub.base ...              // http://127.0.0.1:PORT
//     stub.consents                  // raw bodies received, oldest first
//     const { message, reply } = await stub.heard();   // the page's next message; reply(value) answers it
//     await stub.close();
import { createServer } from 'node:http';

const ASSETS = [
  { name: 'trawlpelican-0.5.0-x64.msi', browser_download_url: 'https://downloads.example/trawlpelican-0.5.0-x64.msi' },
  { name: 'trawlpelican-0.5.0-aarch64.dmg', browser_download_url: 'https://downloads.example/trawlpelican-0.5.0-aarch64.dmg' },
  { name: 'trawlpelican_0.5.0_amd64.deb', browser_download_url: 'https://downloads.example/trawlpelican_0.5.0_amd64.deb' },
  { name: 'trawlpelican-0.5.0-x86_64.AppImage', browser_download_url: 'https://downloads.example/trawlpelican-0.5.0-x86_64.AppImage' },
];

export const RELEASES = {
  newer: {
    status: 200,
    body: JSON.stringify({ release: { tag_name: 'v0.5.0', html_url: 'https://releases.example/v0.5.0', assets: ASSETS } }),
  },
  same: { status: 200, body: JSON.stringify({ release: { tag_name: '0.4.1', html_url: 'https://releases.example/0.4.1', assets: [] } }) },
  empty: { status: 200, body: '{}' },
  null: { status: 200, body: '{"release":null}' },
  malformed: { status: 200, body: '{"release": {"tag_name": "v0.5.0",' },
  error: { status: 500, body: 'internal error' },
  'not-found': { status: 404, body: '<!doctype html><title>Not Found</title><h1>404</h1>', type: 'text/html' },
};

export async function startServiceStub() {
  const sockets = new Set();
  const stub = {
    release: 'newer',
    consentStatus: 200,
    preflightStatus: 204,
    consents: [],
    requests: [],
    base: '',
    close: null,
    heard: null,
  };
  // Messages from the page's probe not yet taken by the test, and the test waiting for one.
  const said = [];
  let listener = null;
  stub.heard = () => new Promise((resolve) => (said.length ? resolve(said.shift()) : (listener = resolve)));
  const cors = {
    'access-control-allow-origin': '*',
    'access-control-allow-methods': 'GET, POST',
    'access-control-allow-headers': 'content-type, accept',
  };
  const server = createServer((req, res) => {
    stub.requests.push(`${req.method} ${req.url}`);
    if (req.method === 'OPTIONS') {
      res.writeHead(stub.preflightStatus, cors);
      return res.end();
    }
    if (req.method === 'GET' && req.url === '/api/latest-release') {
      if (stub.release === 'hang') return; // accepted, never answered
      const scenario =
        typeof stub.release === 'string' ? RELEASES[stub.release] : { status: 200, body: JSON.stringify(stub.release) };
      res.writeHead(scenario.status, { ...cors, 'content-type': scenario.type ?? 'application/json' });
      return res.end(scenario.body);
    }
    if (req.method === 'POST' && req.url === '/api/telemetry/consent') {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        stub.consents.push(body);
        if (stub.consentStatus === 'hang') return;
        res.writeHead(stub.consentStatus, cors);
        res.end();
      });
      return;
    }
    if (req.method === 'POST' && req.url === '/probe') {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        const reply = (value = null) => {
          res.writeHead(200, { ...cors, 'content-type': 'application/json' });
          res.end(JSON.stringify(value));
        };
        const entry = { message: JSON.parse(body), reply };
        const waiting = listener;
        listener = null;
        if (waiting) waiting(entry);
        else said.push(entry);
      });
      return;
    }
    res.writeHead(404, cors);
    res.end();
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  stub.base = `http://127.0.0.1:${server.address().port}`;
  stub.close = () =>
    new Promise((resolve) => {
      for (const s of sockets) s.destroy(); // hung requests too
      server.close(() => resolve());
    });
  return stub;
}

// Run on its own: prints the base address, serves until killed.
if (import.meta.url === `file://${process.argv[1]}`) {
  const stub = await startServiceStub();
  if (process.argv[2]) stub.release = process.argv[2];
  console.log(stub.base);
}
