'use strict';
// A private copy of korvelsyncd with www/ beside it, started under its own KORVELSYNC_PREFIX on
// free loopback ports, as the C++ tests' ServiceProcess does.
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const binDir = process.env.KORVEL_BIN_DIR || path.resolve(__dirname, '../../../../build/bin');

// A port that 127.0.0.1 could bind a moment ago, drawn below the kernel's ephemeral range
// (so no outgoing connection takes it meanwhile) and away from the service's fallback ports.
async function freePort() {
  for (let attempt = 0; attempt < 50; attempt++) {
    const candidate = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const server = net.createServer();
      server.once('error', () => resolve(false));
      server.listen(candidate, '127.0.0.1', () => server.close(() => resolve(true)));
    });
    if (free) return candidate;
  }
  throw new Error('no free port');
}

function portAccepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls a condition for up to a few seconds.
async function eventually(what, condition, timeoutMs = 8000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > until) assert.fail('timed out waiting for ' + what);
    await sleep(50);
  }
}

// Settings file text: namespaces of value lines; values written as given (quotes doubled).
function settingsFile(namespaces) {
  let text = '[Root]\n';
  for (const [name, values] of Object.entries(namespaces)) {
    text += `    [${name}]\n`;
    for (const [key, value] of Object.entries(values)) text += `        {${key}} = "${String(value).replace(/"/g, '""')}"\n`;
    text += `    [/${name}]\n`;
  }
  return text + '[/Root]\n';
}

class Service {
  // options: enabled (media sync at start), mainFolder (create the main folder first),
  // certPath (serve HTTPS only, with this PEM file whose key has no pass phrase).
  async start({ enabled = false, mainFolder = true, certPath = '' } = {}) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-browser-'));
    this.prefix = path.join(this.root, 'prefix');
    this.bin = path.join(this.root, 'bin');
    this.configDir = path.join(this.prefix, 'etc', 'korvelsync');
    for (const dir of [this.configDir, path.join(this.prefix, 'run'), path.join(this.prefix, 'media'), this.bin])
      fs.mkdirSync(dir, { recursive: true });
    fs.copyFileSync(path.join(binDir, 'korvelsyncd'), path.join(this.bin, 'korvelsyncd'));
    fs.chmodSync(path.join(this.bin, 'korvelsyncd'), 0o755);
    fs.cpSync(path.join(binDir, 'www'), path.join(this.bin, 'www'), { recursive: true });
    this.mainFolder = path.join(this.prefix, 'media', 'KORVELSyncStorage');
    if (mainFolder) fs.mkdirSync(this.mainFolder);

    this.plainPort = await freePort();
    this.webPort = certPath ? await freePort() : this.plainPort;
    this.servicePort = await freePort();
    const web = { HttpPort: this.plainPort };
    if (certPath) Object.assign(web, { HttpsPort: this.webPort, UseHttpSSL: 1, CertPath: certPath });
    fs.writeFileSync(
      this.configFile(),
      settingsFile({
        Media: { InterfaceLanguage: 'en' },
        Service: { Port: this.servicePort, Enable: enabled ? 1 : 0 },
        HttpServer: web,
      })
    );

    await this.launch();
    this.url = `${certPath ? 'https' : 'http'}://127.0.0.1:${this.webPort}`;
    return this;
  }

  // Starts the process and waits until it takes requests.
  async launch() {
    const started = () => this.log().split('Listener thread is initiated successfully.').length - 1;
    const before = started();
    // Started as a child of this process, not as a group leader, so that it can call setsid.
    this.process = spawn(path.join(this.bin, 'korvelsyncd'), [], {
      env: { ...process.env, KORVELSYNC_PREFIX: this.prefix },
      stdio: 'ignore',
    });
    // Start-up is over once the listener runs; the web port opens shortly before.
    for (let i = 0; i < 500 && started() === before; i++) await sleep(20);
    for (let i = 0; i < 250 && !(await portAccepts(this.webPort)); i++) await sleep(20);
    if (!(await portAccepts(this.webPort))) throw new Error('the service did not open its web port:\n' + this.log());
  }

  // Kills the process and starts it again with the same settings and ports, as systemd does
  // after a crash.
  async restart() {
    await this.kill();
    await this.launch();
  }

  async kill() {
    if (this.process && this.process.exitCode === null && this.process.signalCode === null) {
      const exited = new Promise((resolve) => this.process.once('exit', resolve));
      this.process.kill('SIGKILL');
      await exited;
    }
  }

  configFile() {
    return path.join(this.configDir, 'config.cfg');
  }

  log() {
    try {
      return fs.readFileSync(path.join(this.bin, 'KRZadivUzedSvc.log'), 'utf8');
    } catch {
      return '';
    }
  }

  // The status query needs no login.
  async status() {
    const response = await fetch(this.url + '/query_status');
    return response.text();
  }

  // Stops the process without ending it: connections are still accepted, nothing is answered.
  freeze() {
    this.process.kill('SIGSTOP');
  }

  thaw() {
    this.process.kill('SIGCONT');
  }

  async stop() {
    await this.kill();
    if (this.root) fs.rmSync(this.root, { recursive: true, force: true });
  }
}

module.exports = { Service, binDir, sleep, eventually, portAccepts };
