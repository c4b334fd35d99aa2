// node pako_digests.js PAKO_PACKAGE_DIR LEVEL LIST
// For each path in LIST (one per line): "SHA256 PATH" of pako.deflate(data, {level}).
// LEVEL "rule" picks level 6 up to 262,144 bytes and level 1 above.
"use strict";
const fs = require("fs");
const crypto = require("crypto");
const [pakoDir, level, list] = process.argv.slice(2);
const pako = require(pakoDir);
const out = [];
for (const path of fs.readFileSync(list, "utf8").split("\n")) {
  if (!path) continue;
  const data = fs.readFileSync(path);
  const lv = level === "rule" ? (data.length > 262144 ? 1 : 6) : Number(level);
  const z = pako.deflate(data, { level: lv });
  out.push(crypto.createHash("sha256").update(z).digest("hex") + " " + path + "\n");
}
process.stdout.write(out.join(""));
