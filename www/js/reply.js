'use strict';
// Strict reader of the service's replies: an array of object literals whose values are
// single-quoted strings (or arrays of them), or a bare decimal status code. Nothing is evaluated.
(function (root) {
  function parseReply(text) {
    let at = 0;
    const fail = (what) => {
      throw new SyntaxError('Unexpected reply at ' + at + ': ' + what);
    };
    const skipBlanks = () => {
      while (text[at] === ' ') at++;
    };
    const peek = () => {
      skipBlanks();
      return text[at];
    };
    const expect = (c) => {
      if (peek() !== c) fail('expected ' + c);
      at++;
    };
    const quoted = () => {
      expect("'");
      let out = '';
      for (;;) {
        if (at >= text.length) fail('unterminated text');
        const c = text[at++];
        if (c === "'") return out;
        if (c < ' ') fail('control character');
        if (c !== '\\') {
          out += c;
          continue;
        }
        const e = text[at++];
        if (e === '\\' || e === "'") {
          out += e;
        } else if (e === 'u' && /^[0-9a-fA-F]{4}$/.test(text.substr(at, 4))) {
          out += String.fromCharCode(parseInt(text.substr(at, 4), 16));
          at += 4;
        } else {
          fail('bad escape');
        }
      }
    };
    const key = () => {
      if (peek() === "'") return quoted();
      const m = /^[A-Za-z_][A-Za-z0-9_]*/.exec(text.slice(at));
      if (!m) fail('expected a key');
      at += m[0].length;
      return m[0];
    };
    const value = () => {
      if (peek() !== '[') return quoted();
      at++;
      const list = [];
      if (peek() === ']') {
        at++;
        return list;
      }
      for (;;) {
        list.push(quoted());
        if (peek() !== ',') break;
        at++;
      }
      expect(']');
      return list;
    };
    const object = () => {
      expect('{');
      const obj = Object.create(null);
      if (peek() === '}') {
        at++;
        return obj;
      }
      for (;;) {
        const k = key();
        expect(':');
        if (k in obj) fail('key ' + k + ' twice');
        obj[k] = value();
        if (peek() !== ',') break;
        at++;
      }
      expect('}');
      return obj;
    };

    expect('[');
    const result = [];
    if (peek() !== ']') {
      for (;;) {
        result.push(object());
        if (peek() !== ',') break;
        at++;
      }
    }
    expect(']');
    skipBlanks();
    if (at !== text.length) fail('text after the end');
    return result;
  }

  function parseCode(text) {
    if (!/^[0-9]{1,5}$/.test(text)) throw new SyntaxError('Unexpected reply: not a status code');
    return Number(text);
  }

  root.KorvelReply = { parseReply, parseCode };
  if (typeof module !== 'undefined' && module.exports) module.exports = root.KorvelReply;
})(typeof window !== 'undefined' ? window : globalThis);
