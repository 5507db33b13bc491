// xterm.js without a screen, for the terminal matrix of the tests. Commands come on standard
// input, one a line: "W <base64>" feeds bytes the program sent, "R <rows> <columns>" resizes,
// "S" answers one line: rows, columns, cursor row and column (from 1), whether the cursor is
// shown (1, 0, or -1 where it cannot be told), then for every cell its code point and the kind
// (0 default, 1 palette, 2 RGB) and value of its foreground and background.
'use strict';
const { Terminal } = require('@xterm/headless');
const readline = require('readline');

const [columns, rows, theme] = process.argv.slice(2);
const light = { background: '#ffffff', foreground: '#000000' };
const dark = { background: '#1e1e1e', foreground: '#d4d4d4' };
const term = new Terminal({
  cols: Number(columns),
  rows: Number(rows),
  allowProposedApi: true,
  theme: theme === 'light' ? light : dark,
});

function kind(cell, ground) {
  if (cell[`is${ground}Default`]()) return '0 0';
  const value = cell[`get${ground}Color`]();
  return `${cell[`is${ground}Palette`]() ? 1 : 2} ${value}`;
}

function cursorShown() {
  const core = term._core;
  if (!core || !core.coreService || typeof core.coreService.isCursorHidden !== 'boolean') return -1;
  return core.coreService.isCursorHidden ? 0 : 1;
}

function snapshot() {
  const buffer = term.buffer.active;
  const parts = [term.rows, term.cols, buffer.cursorY + 1, buffer.cursorX + 1, cursorShown()];
  const cell = buffer.getNullCell();
  for (let y = 0; y < term.rows; ++y) {
    const line = buffer.getLine(buffer.baseY + y);
    for (let x = 0; x < term.cols; ++x) {
      line.getCell(x, cell);
      const chars = cell.getChars();
      parts.push(chars ? chars.codePointAt(0) : 32, kind(cell, 'Fg'), kind(cell, 'Bg'));
    }
  }
  return parts.join(' ');
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const [command, ...operands] = line.split(' ');
  if (command === 'W') {
    term.write(Buffer.from(operands[0], 'base64'));
  } else if (command === 'R') {
    term.resize(Number(operands[1]), Number(operands[0]));
  } else if (command === 'S') {
    // The callback runs once everything written before has been parsed.
    term.write('', () => process.stdout.write(`${snapshot()}\n`));
  }
});
