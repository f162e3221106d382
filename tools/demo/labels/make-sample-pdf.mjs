// Writes sample-4x6.pdf next to this file: a one-page 4 x 6 inch
// (288 x 432 pt) shipping label drawn with vector shapes and the standard
// Helvetica font. Deterministic output (no dates, no ids), so the committed
// file only changes when this script does.
//   node tools/demo/labels/make-sample-pdf.mjs
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const width = 288;
const height = 432;

// Bars of a made-up barcode: widths in points, alternating bar / gap.
const barWidths = [2, 1, 1, 2, 3, 1, 1, 1, 2, 2, 1, 3, 2, 1, 1, 1, 3, 2, 1, 2, 2, 1, 1, 3, 1, 1, 2, 1, 3, 1,
  1, 2, 2, 2, 1, 1, 3, 1, 2, 1, 1, 2, 1, 3, 2, 1, 1, 2, 2, 1, 3, 1, 1, 1, 2, 3];

function barcode(x, y, h) {
  const out = [];
  let cursor = x;
  barWidths.forEach((w, i) => {
    if (i % 2 === 0) out.push(`${cursor} ${y} ${w * 1.5} ${h} re f`);
    cursor += w * 1.5;
  });
  return out.join("\n");
}

const text = (size, x, y, s) => `BT /F1 ${size} Tf ${x} ${y} Td (${s}) Tj ET`;

// The black band at the top (y 372..414) is what the browser test looks
// for in the printer's output, so keep it solid and keep its place.
const content = [
  "0 g",
  "3 w 9 9 270 405 re S",
  "9 372 270 42 re f",
  "1 g",
  text(20, 24, 386, "LUMETRA DEMO"),
  "0 g",
  text(11, 24, 352, "PDF sample label, 4 x 6 in"),
  text(10, 24, 318, "SHIP TO:"),
  text(14, 24, 300, "Quarvel Test Customer"),
  text(14, 24, 282, "12 Example Street"),
  text(14, 24, 264, "Springfield 4000"),
  "1.5 w 9 240 m 279 240 l S",
  barcode(36, 120, 90),
  text(10, 36, 104, "LUMETRA0000000002"),
  text(9, 24, 24, "Printed from the browser by the Lumetra demo page"),
].join("\n");

const objects = [
  "<< /Type /Catalog /Pages 2 0 R >>",
  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
  `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] ` +
    "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  `<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}\nendstream`,
];

let pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
const offsets = [];
objects.forEach((body, i) => {
  offsets.push(Buffer.byteLength(pdf, "latin1"));
  pdf += `${i + 1} 0 obj\n${body}\nendobj\n`;
});
const xref = Buffer.byteLength(pdf, "latin1");
pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
for (const offset of offsets) pdf += `${String(offset).padStart(10, "0")} 00000 n \n`;
pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;

const target = join(dirname(fileURLToPath(import.meta.url)), "sample-4x6.pdf");
writeFileSync(target, Buffer.from(pdf, "latin1"));
console.log(`wrote ${target} (${Buffer.byteLength(pdf, "latin1")} bytes)`);
