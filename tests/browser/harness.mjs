// Runs the real parts of the browser test: a private CUPS scheduler, the
// fake Quarvel service serving the demo page, the headless agent, and
// Debian's Chromium. Every process gets private folders; everything started
// here is stopped by `stopAll`.
import { spawn, execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const execFileAsync = promisify(execFile);

export function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run this test through ctest)`);
  return value;
}

export function makeTempDir(prefix) {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Polls `probe` until it returns a truthy value (which is returned), or
// fails after `timeoutMs` with `what` and the last value seen.
export async function waitFor(what, probe, { timeoutMs = 15000, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}; last seen: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

const running = new Set();

// Starts a process and waits until its output matches `ready`. Returns
// { child, match, output() }.
export function startProcess(name, command, args, { env, ready, timeoutMs = 20000 }) {
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  running.add(child);
  child.on("exit", () => running.delete(child));
  let output = "";
  const record = (chunk) => {
    output += chunk.toString();
  };
  child.stdout.on("data", record);
  child.stderr.on("data", record);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      cleanup();
      reject(new Error(`${name} did not become ready within ${timeoutMs} ms; output:\n${output}`));
    }, timeoutMs);
    const check = () => {
      const match = ready.exec(output);
      if (!match) return;
      cleanup();
      resolve({ child, match, output: () => output });
    };
    const failed = (code, signal) => {
      cleanup();
      reject(new Error(`${name} exited (${code ?? signal}) before it was ready; output:\n${output}`));
    };
    const spawnFailed = (error) => {
      cleanup();
      reject(new Error(`${name} could not start: ${error.message}`));
    };
    function cleanup() {
      clearTimeout(timer);
      child.stdout.off("data", check);
      child.stderr.off("data", check);
      child.off("exit", failed);
      child.off("error", spawnFailed);
    }
    child.stdout.on("data", check);
    child.stderr.on("data", check);
    child.on("exit", failed);
    child.on("error", spawnFailed);
  });
}

// Stops a process with SIGTERM (SIGKILL after `timeoutMs`); resolves to
// { code, signal } of its exit.
export async function stopProcess(child, timeoutMs = 5000) {
  const outcome = () => ({ code: child.exitCode, signal: child.signalCode });
  if (child.exitCode !== null || child.signalCode !== null) return outcome();
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
  await exited;
  clearTimeout(timer);
  return outcome();
}

// Starts the private scheduler; returns { env: {CUPS_SERVER, ...}, stop }.
export async function startPrivateCups(script, stateDir) {
  const { stdout } = await execFileAsync(script, ["start", stateDir], { timeout: 60000 });
  const values = Object.fromEntries(
    stdout
      .split("\n")
      .map((line) => /^([A-Z_]+)=(.*)$/.exec(line))
      .filter(Boolean)
      .map((match) => [match[1], match[2]]),
  );
  for (const key of ["CUPS_SERVER", "RAW_DIR", "OUT_DIR"]) {
    if (!values[key]) throw new Error(`private-cups printed no ${key}:\n${stdout}`);
  }
  return { values, stop: () => execFileAsync(script, ["stop", stateDir], { timeout: 30000 }) };
}

export async function startFakeQuarvel(binary, staticDir, env) {
  const started = await startProcess("fake-quarvel", binary, ["--static-dir", staticDir], {
    env,
    ready: /fake-quarvel listening on (http:\/\/127\.0\.0\.1:(\d+))/,
  });
  return { ...started, base: started.match[1], port: Number(started.match[2]) };
}

// The headless agent in its own data, config and runtime folders, so it
// never meets another copy through the single-instance rendezvous.
export async function startAgent(binary, { home, serviceUrl, cupsServer, baseEnv }) {
  const dataDir = join(home, "data");
  for (const sub of ["data", "config", "runtime", "xdg-data"]) mkdirSync(join(home, sub), { recursive: true, mode: 0o700 });
  const env = {
    ...baseEnv,
    QUARVEL_AGENT_DATA_DIR: dataDir,
    QUARVEL_SERVER_URL: serviceUrl,
    CUPS_SERVER: cupsServer,
    XDG_DATA_HOME: join(home, "xdg-data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_RUNTIME_DIR: join(home, "runtime"),
    // A sanitizer build reports leaks at exit; those of the font library
    // that the PDF path loads are not ours.
    LSAN_OPTIONS: [baseEnv.LSAN_OPTIONS, `suppressions=${new URL("./lsan.supp", import.meta.url).pathname}`, "print_suppressions=0"]
      .filter(Boolean)
      .join(":"),
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const started = await startProcess("lumetra", binary, ["--headless"], {
    env,
    ready: /Lumetra listening on (http:\/\/127\.0\.0\.1:(\d+))/,
  });
  return { ...started, base: started.match[1], port: Number(started.match[2]), dataDir };
}

export async function stopAll() {
  await Promise.all([...running].map((child) => stopProcess(child)));
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}
