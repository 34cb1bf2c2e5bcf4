'use strict';
// The page's reader of the service's replies, run in Node.js.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { parseReply, parseCode } = require(path.resolve(__dirname, '../../../www/js/reply.js'));

const plain = (list) => list.map((object) => ({ ...object }));

test('reads every reply form the service sends', () => {
  const cases = [
    ['[]', []],
    ["[{'bZadivUzedStarted':'false','ServerState':'2'}]", [{ bZadivUzedStarted: 'false', ServerState: '2' }]],
    [
      "[{'bZadivUzedStarted':'true','ServerState':'1', 'Devices':['a','it\\'s']}]",
      [{ bZadivUzedStarted: 'true', ServerState: '1', Devices: ['a', "it's"] }],
    ],
    ["[{Login:'chief',Password:'',PIN:'1234'}]", [{ Login: 'chief', Password: '', PIN: '1234' }]],
    ["[{A:'1'},{A:'2'}]", [{ A: '1' }, { A: '2' }]],
    ["[{N:'back\\\\slash \\u000a\\u001F %41 <b>\"q\"</b> é漢'}]", [{ N: 'back\\slash \n\u001f %41 <b>"q"</b> é漢' }]],
    ['[{}]', [{}]],
  ];
  for (const [text, expected] of cases) assert.deepEqual(plain(parseReply(text)), expected, text);
});

test('refuses anything outside that form', () => {
  const bad = [
    '',
    '[',
    "[{A:'1'}",
    "[{A:'1'}] ;alert(1)",
    "[{A:'1'}]x",
    "[{A:'1',}]",
    "[{A:\"1\"}]",
    '[{A:1}]',
    "[{A:'1'+'2'}]",
    "[{A:alert('1')}]",
    "[{'A':'1' 'B':'2'}]",
    "[{A:'unterminated}]",
    "[{A:'bad \\x41 escape'}]",
    "[{A:'\\u12'}]",
    "[{A:'line\nbreak'}]",
    "[{A:'1',A:'2'}]",
    "[{1A:'1'}]",
    "({A:'1'})",
    "[{A:['1',]}]",
  ];
  for (const text of bad) assert.throws(() => parseReply(text), SyntaxError, JSON.stringify(text));
});

test('keys cannot reach the object prototype', () => {
  const [object] = parseReply("[{__proto__:'x',constructor:'y'}]");
  assert.equal(object.__proto__, 'x');
  assert.equal(object.constructor, 'y');
  assert.equal(Object.getPrototypeOf(object), null);
  assert.equal({}.x, undefined);
});

test('status codes are bare decimal numbers', () => {
  assert.equal(parseCode('0'), 0);
  assert.equal(parseCode('1002'), 1002);
  for (const text of ['', ' 0', '0\n', '-1', '1e3', '0x10', '[0]', '123456']) {
    assert.throws(() => parseCode(text), SyntaxError, JSON.stringify(text));
  }
});
