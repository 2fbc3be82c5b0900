// What the browser tests need from their surroundings: a server that serves the page and its
// API for a given machine state, and Debian's Chromium. Swap startServer to run the same tests
// against another server; the tests only use the handle it returns.
import { chromium } from "playwright-core";

// A machine state is { admin, rows, rules, hosts, scanError, scanDelayMs }: rows are
// connection rows with the keys of the connection scan (procid, name, path, company, desc,
// window, remote, port), rules are firewall rules (name, path, enabled), hosts maps a remote
// address to its host name; a non-empty scanError makes the connection scan fail with that
// text, scanDelayMs delays every scan. The Windows folder is C:\Windows.
//
// Returns { url, token, requests, set(patch), stop() }: url opens the page with the token,
// requests lists every API request seen ({ method, path, body, token, ctype }), set changes
// the state for later requests, stop ends the server so that connections are refused.
export async function startServer(state) {
  const module = process.env.PAGE_TEST_SERVER || "/tmp/mock/server.mjs";
  const { startMock } = await import(module);
  return startMock(state);
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}
