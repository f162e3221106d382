// Installs the browser test's npm packages (npm ci, exactly the lockfile)
// unless node_modules already holds the locked versions.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const lock = JSON.parse(readFileSync(join(here, "package-lock.json"), "utf8"));

const stale = Object.entries(lock.packages)
  .filter(([path]) => path.startsWith("node_modules/"))
  .filter(([path, { version }]) => {
    const manifest = join(here, path, "package.json");
    return !existsSync(manifest) || JSON.parse(readFileSync(manifest, "utf8")).version !== version;
  });

if (stale.length === 0) {
  console.log("browser test packages are up to date");
} else {
  console.log(`installing browser test packages (${stale.map(([path]) => path.slice(13)).join(", ")})`);
  execFileSync("npm", ["ci", "--no-audit", "--no-fund", "--loglevel=error"], { cwd: here, stdio: "inherit" });
}
