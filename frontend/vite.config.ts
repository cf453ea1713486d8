/// <reference types="vitest/config" />
// The front end's build: three pages from this folder into one output folder
// that the native build embeds. `--mode probe` makes the test bundle, which
// adds the probe runner to every page.
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";

const here = import.meta.dirname;

// The Latin interface faces come from the system's packages (OFL) and ship
// beside the pages; the Chinese slots use the system's faces.
const SHIPPED_FONTS = [
  ["/usr/share/fonts/opentype/inter/Inter-Regular.otf", "assets/fonts/Inter-Regular.otf"],
  ["/usr/share/fonts/opentype/inter/Inter-Bold.otf", "assets/fonts/Inter-Bold.otf"],
  ["/usr/share/doc/fonts-inter/copyright", "assets/fonts/Inter-LICENSE.txt"],
];

function shippedFonts(): Plugin {
  return {
    name: "plovarix-shipped-fonts",
    apply: "build",
    generateBundle() {
      for (const [from, to] of SHIPPED_FONTS) {
        if (!existsSync(from)) this.error(`missing ${from} (scripts/setup installs fonts-inter)`);
        this.emitFile({ type: "asset", fileName: to, source: readFileSync(from) });
      }
    },
  };
}

// pdf.js draws fonts a PDF does not embed from its standard font data and
// reads CJK encodings from its CMaps; both ship with the pages, so the
// rendering worker fetches them from the app's own origin.
const PDFJS_DATA = ["standard_fonts", "cmaps"];

function pdfjsData(): Plugin {
  return {
    name: "plovarix-pdfjs-data",
    apply: "build",
    generateBundle() {
      for (const folder of PDFJS_DATA) {
        const from = resolve(here, "../node_modules/pdfjs-dist", folder);
        if (!existsSync(from)) this.error(`missing ${from} (npm ci installs pdfjs-dist)`);
        for (const name of readdirSync(from)) {
          this.emitFile({ type: "asset", fileName: `assets/pdfjs/${folder}/${name}`, source: readFileSync(resolve(from, name)) });
        }
      }
    },
  };
}

export default defineConfig(({ mode }) => ({
  root: here,
  base: "/",
  publicDir: resolve(here, "public"),
  plugins: [svelte(), shippedFonts(), pdfjsData()],
  // Module workers: the PDF rendering worker imports pdf.js as modules.
  worker: { format: "es" },
  define: {
    __PROBE__: JSON.stringify(mode === "probe"),
  },
  build: {
    target: "es2022",
    outDir: resolve(here, "../build/frontend", mode),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        main: resolve(here, "index.html"),
        screenshot: resolve(here, "screenshot.html"),
        fileSearch: resolve(here, "file-search.html"),
      },
    },
  },
  test: {
    root: here,
    include: ["tests/**/*.test.ts"],
    environment: "node",
    // Some suites encode real photographs; on a loaded two-core machine they
    // take several times their usual seconds, which is not a failure.
    testTimeout: 60000,
  },
}));
