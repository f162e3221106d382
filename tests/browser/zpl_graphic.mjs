// Reads back the bitmap that a raster ZPL driver downloads with
// ~DG (name, total bytes, bytes per row, then ZPL-compressed hex rows), so
// a test can look at where the ink landed on the label.
//
// Compressed hex: G..Y repeat the next hex digit 1..19 times, g..z add
// 20..400; "," fills the rest of the row with 0, "!" with F; ":" repeats
// the previous row. Line breaks carry no meaning.

function repeatCount(char) {
  if (char >= "G" && char <= "Y") return char.charCodeAt(0) - "F".charCodeAt(0);
  if (char >= "g" && char <= "z") return (char.charCodeAt(0) - "f".charCodeAt(0)) * 20;
  return 0;
}

export function decodeZplGraphic(zpl) {
  const header = /~DG[^,]*,(\d+),(\d+),/.exec(zpl);
  if (!header) throw new Error("no ~DG graphic in the ZPL output");
  const totalBytes = Number(header[1]);
  const bytesPerRow = Number(header[2]);
  const heightDots = totalBytes / bytesPerRow;
  const digitsPerRow = bytesPerRow * 2;
  const width = /\^PW(\d+)/.exec(zpl);

  const data = zpl.slice(header.index + header[0].length);
  const rows = [];
  let row = "";
  let previous = "0".repeat(digitsPerRow);
  let pending = 0;
  const endRow = (filled) => {
    rows.push(filled);
    previous = filled;
    row = "";
  };
  for (const char of data) {
    if (rows.length >= heightDots || char === "^" || char === "~") break;
    if (char === "\n" || char === "\r") continue;
    const count = repeatCount(char);
    if (count) {
      pending += count;
      continue;
    }
    if (char === ",") endRow(row.padEnd(digitsPerRow, "0"));
    else if (char === "!") endRow(row.padEnd(digitsPerRow, "F"));
    else if (char === ":") endRow(previous);
    else if (/[0-9A-Fa-f]/.test(char)) {
      row += char.toUpperCase().repeat(pending || 1);
      if (row.length >= digitsPerRow) endRow(row.slice(0, digitsPerRow));
    } else {
      throw new Error(`unexpected ${JSON.stringify(char)} in the graphic data`);
    }
    pending = 0;
  }
  if (rows.length !== heightDots) throw new Error(`graphic has ${rows.length} rows, its header says ${heightDots}`);

  const bit = (x, y) => (Number.parseInt(rows[y][x >> 2], 16) >> (3 - (x & 3))) & 1;
  return {
    widthDots: width ? Number(width[1]) : bytesPerRow * 8,
    heightDots,
    // Share of black dots in the rectangle [left, right) x [top, bottom).
    inkRatio(left, top, right, bottom) {
      let ink = 0;
      for (let y = top; y < bottom; y++) for (let x = left; x < right; x++) ink += bit(x, y);
      return ink / ((right - left) * (bottom - top));
    },
  };
}
