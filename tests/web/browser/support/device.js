'use strict';
// A device on the service's TCP port: the framed handshake and the PIN authorisation.
const net = require('node:net');

const MARKER = '{6F1C2B9E-4A7D-4E21-9C3B-8D5A2F0E7B14}';
const XML_HEAD = '<?xml version="1.0" encoding="utf-8"?>\n';
const PING = 1003;
const SYNC_COMPLETED = 2006;
const SYNC_CONNECTION = 1;

const escapeXml = (text) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c]);

// Body length, a random value, command code and request id, each 32 bits big-endian, then the body.
function frame(command, requestId, body) {
  const bytes = Buffer.from(body, 'utf8');
  const header = Buffer.alloc(16);
  header.writeUInt32BE(bytes.length, 0);
  header.writeUInt32BE(4242, 4);
  header.writeUInt32BE(command, 8);
  header.writeUInt32BE(requestId, 12);
  return Buffer.concat([header, bytes]);
}

class Device {
  // kind and system: the numbers the device sends as its type and its operating system;
  // source: the loopback address it connects from.
  constructor(name, mac, { kind = 1, system = 1, source = '127.0.0.1' } = {}) {
    this.name = name;
    this.mac = mac;
    this.kind = kind;
    this.system = system;
    this.source = source;
    this.requestId = 0;
    this.received = Buffer.alloc(0);
    this.waiting = null;
  }

  connect(port) {
    return new Promise((resolve, reject) => {
      this.socket = net.connect({ host: '127.0.0.1', port, localAddress: this.source }, resolve);
      this.socket.once('error', reject);
      this.socket.on('data', (data) => {
        this.received = Buffer.concat([this.received, data]);
        if (this.waiting) this.waiting();
      });
    });
  }

  // The next message that is not a ping of the service, within the time limit.
  async reply(timeoutMs = 10000) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      while (this.received.length >= 16 && this.received.length >= 16 + this.received.readUInt32BE(0)) {
        const length = this.received.readUInt32BE(0);
        const command = this.received.readUInt32BE(8);
        const body = this.received.subarray(16, 16 + length).toString('utf8');
        this.received = this.received.subarray(16 + length);
        if (command !== PING) return { command, body };
      }
      const left = until - Date.now();
      if (left <= 0) throw new Error('no reply from the service');
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiting = () => {
          clearTimeout(timer);
          resolve();
        };
      });
    }
  }

  // A request and the status code of its reply.
  async request(command, body) {
    this.socket.write(frame(command, ++this.requestId, body));
    const { body: answer } = await this.reply();
    const match = /<StandardResponse\b[^>]*\bcode="(\d+)"/.exec(answer);
    if (!match) throw new Error('reply without a status: ' + answer);
    return Number(match[1]);
  }

  // Opens a sync connection and pairs with the PIN; the authorisation's status code.
  async pair(port, pin) {
    await this.connect(port);
    const handshake = await this.request(
      1001,
      `${XML_HEAD}<Root><HandShakeRequest marker="${MARKER}" syncthread="${SYNC_CONNECTION}"/></Root>`
    );
    if (handshake !== 0) return handshake;
    return this.request(
      1002,
      `${XML_HEAD}<Root><Device name="${escapeXml(this.name)}" mac="${this.mac}" displheight="1920" ` +
        `displwidth="1080" type="${this.kind}" os="${this.system}" priority="1"/><AuthData pin="${escapeXml(pin)}"/>` +
        '</Root>'
    );
  }

  // Reports the end of a synchronisation at the given UTC date ("%Y-%m-%d %H:%M:%S"); its status code.
  syncCompleted(date) {
    return this.request(SYNC_COMPLETED, `${XML_HEAD}<Root><SyncDate date="${date}"/></Root>`);
  }

  close() {
    if (this.socket) this.socket.destroy();
  }
}

module.exports = { Device };
