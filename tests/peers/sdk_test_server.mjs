// A small MCP server of our own on the MCP SDK's streamable HTTP transport,
// for the client tests. Run with the pinned peers' folder as working folder
// (or MCP_PEERS_DIR pointing at it), so the SDK resolves from its node_modules.
//
//   node sdk_test_server.mjs --port <port> --mode json|stateless|sse
//
// json       sessions, every reply one JSON body (enableJsonResponse)
// stateless  no session id, a fresh transport per request, replies as event streams
// sse        sessions, replies as event streams that carry a notification first
//
// An unknown session gets 404. POST /expire forgets every session, so a test
// can make the client's session expire.
import { randomUUID } from 'node:crypto';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { join } from 'node:path';

function option(name, envName, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  if (index >= 0 && index + 1 < process.argv.length) return process.argv[index + 1];
  return process.env[envName] ?? fallback;
}

const port = Number(option('port', 'MCP_PORT', '0'));
const mode = option('mode', 'MCP_MODE', 'json');
if (!['json', 'stateless', 'sse'].includes(mode)) {
  console.error(`unknown mode ${mode}`);
  process.exit(2);
}

const peersDir = process.env.MCP_PEERS_DIR ?? process.cwd();
const requireFromPeers = createRequire(join(peersDir, 'package.json'));
const { McpServer } = requireFromPeers('@modelcontextprotocol/sdk/server/mcp.js');
const { StreamableHTTPServerTransport } = requireFromPeers('@modelcontextprotocol/sdk/server/streamableHttp.js');
// zod as the SDK itself resolves it, whatever the install layout.
const requireFromSdk = createRequire(requireFromPeers.resolve('@modelcontextprotocol/sdk/server/mcp.js'));
const { z } = requireFromSdk('zod');

function buildServer() {
  const server = new McpServer(
    { name: 'dovrelai-sdk-test-server', version: '1.0.0' },
    { capabilities: { logging: {} } });

  server.registerTool('echo', {
    description: 'Echoes back the message',
    inputSchema: { message: z.string() },
  }, async ({ message }, extra) => {
    // A notification on the request's own stream, ahead of the reply.
    await extra.sendNotification({
      method: 'notifications/message',
      params: { level: 'info', data: `echoing ${message}` },
    });
    return { content: [{ type: 'text', text: `Echo: ${message}` }] };
  });

  server.registerTool('get-sum', {
    description: 'Adds two numbers',
    inputSchema: { a: z.number(), b: z.number() },
  }, async ({ a, b }) => ({
    content: [{ type: 'text', text: `The sum of ${a} and ${b} is ${a + b}.` }],
  }));

  // Reports the arguments it got, so a test can see what the client sent.
  server.registerTool('show-arguments', {
    description: 'Returns its arguments as JSON',
    inputSchema: z.object({}).passthrough(),
  }, async (args) => ({ content: [{ type: 'text', text: JSON.stringify(args) }] }));

  server.registerTool('always-fails', {
    description: 'Reports a failure as a tool result',
    inputSchema: {},
  }, async () => ({ isError: true, content: [{ type: 'text', text: 'The tool failed on purpose' }] }));

  return server;
}

const sessions = new Map(); // session id -> transport

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function sendJson(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}

async function handleMcp(req, res) {
  const text = req.method === 'POST' ? await readBody(req) : '';
  let body;
  if (text) {
    try {
      body = JSON.parse(text);
    } catch {
      return sendJson(res, 400, { jsonrpc: '2.0', error: { code: -32700, message: 'Parse error' }, id: null });
    }
  }

  if (mode === 'stateless') {
    const server = buildServer();
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
    res.on('close', () => { transport.close(); server.close(); });
    await server.connect(transport);
    return transport.handleRequest(req, res, body);
  }

  const sessionId = req.headers['mcp-session-id'];
  if (sessionId) {
    const transport = sessions.get(sessionId);
    if (!transport) {
      return sendJson(res, 404, { jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null });
    }
    return transport.handleRequest(req, res, body);
  }

  if (req.method !== 'POST' || !body || body.method !== 'initialize') {
    return sendJson(res, 400, {
      jsonrpc: '2.0', error: { code: -32000, message: 'Bad Request: No valid session ID provided' }, id: null,
    });
  }
  const server = buildServer();
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: mode === 'json',
    onsessioninitialized: (id) => sessions.set(id, transport),
  });
  transport.onclose = () => {
    if (transport.sessionId) sessions.delete(transport.sessionId);
  };
  await server.connect(transport);
  return transport.handleRequest(req, res, body);
}

const httpServer = createServer((req, res) => {
  const path = new URL(req.url, 'http://127.0.0.1').pathname;
  const work = path === '/mcp'
    ? handleMcp(req, res)
    : path === '/expire' && req.method === 'POST'
      ? Promise.resolve().then(() => {
        const count = sessions.size;
        sessions.clear();
        sendJson(res, 200, { expired: count });
      })
      : Promise.resolve().then(() => sendJson(res, 404, { error: 'not found' }));
  work.catch((error) => {
    console.error(error);
    if (!res.headersSent) sendJson(res, 500, { error: String(error) });
  });
});

httpServer.listen(port, '127.0.0.1', () => {
  console.log(`sdk test server (${mode}) listening on 127.0.0.1:${httpServer.address().port}`);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
