import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readOriginal, type ImagePdfInput } from "../src/tools/image_pdf/inputs";
import { buildPdf, pictureOf, type PdfJobPage } from "../src/tools/image_pdf/pdf_job";
import { exifOrientation, originalKind, readJpegHeader, readPngHeader } from "../src/tools/image_pdf/pictures";

// Real photographs (the desktop's backgrounds) made into JPEG and PNG files,
// and small generated pictures for the cases in between; every PDF is read
// back by outside programs (qpdf, poppler's pdfimages and pdftoppm,
// ImageMagick).
const BACKGROUNDS = "/usr/share/backgrounds/gnome";
const PHOTOS = ["adwaita-l.webp", "wood-d.webp", "licorice-l.webp"];
const SLOW = 60_000;

let dir = "";
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "image-pdf-pictures-"));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

let serial = 0;
function file(name: string): string {
  return join(dir, `${serial++}-${name}`);
}

// Each photograph decoded once, into a JPEG at half its size.
const photoJpegs = new Map<string, string>();
function photoJpegPath(name: string): string {
  const photo = join(BACKGROUNDS, name);
  expect(existsSync(photo), `${photo} (scripts/setup installs gnome-backgrounds)`).toBe(true);
  if (!photoJpegs.has(name)) {
    const jpeg = file("photo.jpg");
    magick(photo, "-resize", "50%", "-quality", "90", jpeg);
    photoJpegs.set(name, jpeg);
  }
  return photoJpegs.get(name)!;
}

function photoJpeg(name: string): Buffer {
  return readFileSync(photoJpegPath(name));
}

function magick(...args: string[]): Buffer {
  return execFileSync("convert", args, { maxBuffer: 1 << 30 });
}

// A picture of four coloured blocks, so that every orientation looks different.
function blocks(out: string, ...extra: string[]): string {
  magick("-size", "32x16", "xc:red", "-size", "32x16", "xc:lime", "+append", "(", "-size", "32x16", "xc:blue", "-size", "32x16", "xc:white", "+append", ")", "-append", ...extra, out);
  return out;
}

// A copy of its own: a Buffer's `.buffer` may be a pool shared with others.
function own(bytes: Uint8Array): ArrayBuffer {
  return new Uint8Array(bytes).buffer as ArrayBuffer;
}

async function page(bytes: Uint8Array, source: "original" | "render" = "original"): Promise<PdfJobPage> {
  const picture = await pictureOf({ source, bytes: own(bytes) });
  const swapped = picture.orientation >= 5;
  return {
    source,
    bytes: own(bytes),
    width: swapped ? picture.height : picture.width,
    height: swapped ? picture.width : picture.height,
    dpiX: 72,
    dpiY: 72,
  };
}

async function writePdf(pending: Promise<PdfJobPage>[]): Promise<string> {
  const out = file("out.pdf");
  writeFileSync(out, await buildPdf({ pages: await Promise.all(pending), pageSize: "image" }));
  expect(execFileSync("qpdf", ["--check", out]).toString()).toContain("No syntax or stream encoding errors found");
  return out;
}

// The pictures as pdfimages takes them out, by their list order.
function extracted(pdf: string, mode: "-all" | "-png"): string[] {
  const prefix = file("img");
  execFileSync("pdfimages", [mode, pdf, prefix]);
  const base = prefix.split("/").pop()!;
  return readdirSync(dir).filter((n) => n.startsWith(`${base}-`)).sort().map((n) => join(dir, n));
}

function list(pdf: string): string[][] {
  return execFileSync("pdfimages", ["-list", pdf]).toString().trim().split("\n").slice(2).map((l) => l.trim().split(/\s+/));
}

function samples(path: string, map: "rgb" | "gray", ...extra: string[]): Buffer {
  return magick(path, ...extra, "-depth", "8", `${map}:-`);
}

// One page drawn by poppler at one pixel per picture pixel.
function rendered(pdf: string): Buffer {
  const out = file("page");
  execFileSync("pdftoppm", ["-r", "72", "-png", "-singlefile", pdf, out]);
  return samples(`${out}.png`, "rgb");
}

function meanDifference(a: Buffer, b: Buffer): number {
  expect(a.length).toBe(b.length);
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

describe("images to PDF: JPEG files go in as they are", () => {
  it.each(PHOTOS)("a photograph (%s) as JPEG: the PDF holds its very bytes and is no larger than it plus 2 KB", async (name) => {
    const bytes = photoJpeg(name);
    const pdf = await writePdf([page(bytes)]);
    expect(readFileSync(pdf).length).toBeLessThanOrEqual(bytes.length + 2048);
    const [image] = extracted(pdf, "-all");
    expect(image.endsWith(".jpg")).toBe(true);
    expect(createHash("sha256").update(readFileSync(image)).digest("hex")).toBe(createHash("sha256").update(bytes).digest("hex"));
  }, SLOW);

  it("several photographs in one PDF stay within their sum plus a few kilobytes", async () => {
    const files = PHOTOS.map(photoJpeg);
    const pdf = await writePdf(files.map((b) => page(b)));
    const total = files.reduce((n, b) => n + b.length, 0);
    expect(readFileSync(pdf).length).toBeLessThanOrEqual(total + 4096);
    expect(list(pdf).map((row) => row[8])).toEqual(["jpeg", "jpeg", "jpeg"]);
  }, SLOW);

  it.each([1, 2, 3, 4, 5, 6, 7, 8])("EXIF orientation %d is drawn by the page, without touching the JPEG", async (orientation) => {
    const jpeg = blocks(file("turned.jpg"), "-quality", "95");
    execFileSync("exiftool", ["-q", "-overwrite_original", "-n", `-Orientation=${orientation}`, jpeg]);
    const bytes = readFileSync(jpeg);
    expect(readJpegHeader(bytes)?.orientation).toBe(orientation);
    const pdf = await writePdf([page(bytes)]);
    const upright = file("upright.png");
    magick(jpeg, "-auto-orient", upright);
    expect(meanDifference(rendered(pdf), samples(upright, "rgb"))).toBeLessThan(6);
    expect(readFileSync(extracted(pdf, "-all")[0]).equals(bytes)).toBe(true);
  });

  it("an Adobe CMYK JPEG is not drawn with its inks inverted", async () => {
    const jpeg = blocks(file("cmyk.jpg"), "-colorspace", "CMYK", "-quality", "95");
    const bytes = readFileSync(jpeg);
    expect(readJpegHeader(bytes)).toMatchObject({ components: 4, adobe: true });
    const pixels = rendered(await writePdf([page(bytes)]));
    const at = (x: number, y: number) => [...pixels.subarray((y * 64 + x) * 3, (y * 64 + x) * 3 + 3)];
    const [r, g, b] = at(8, 8);
    expect(r).toBeGreaterThan(180);
    expect(g).toBeLessThan(90);
    expect(b).toBeLessThan(90);
    expect(Math.min(...at(56, 24))).toBeGreaterThan(200);
  });

  it.each([
    ["grey", ["-colorspace", "Gray"], "gray"],
    ["RGB without YCbCr", ["-define", "jpeg:colorspace=2"], "rgb"],
    ["progressive", ["-interlace", "JPEG"], "rgb"],
  ])("a %s JPEG draws as it decodes", async (_name, extra, colour) => {
    const jpeg = blocks(file("kind.jpg"), "-quality", "95", ...extra);
    const bytes = readFileSync(jpeg);
    expect(originalKind(bytes)).toBe("jpeg");
    const pdf = await writePdf([page(bytes)]);
    expect(list(pdf)[0][5]).toBe(colour);
    expect(meanDifference(rendered(pdf), samples(jpeg, "rgb"))).toBeLessThan(6);
  });

  it.each([
    ["arithmetic coding", ["-define", "jpeg:arithmetic-coding=true"]],
    ["12-bit samples", ["-depth", "12"]],
  ])("a JPEG with %s is left to the rendering when PDF cannot read it", async (_name, extra) => {
    const jpeg = blocks(file("odd.jpg"), ...extra);
    const bytes = readFileSync(jpeg);
    // Skipped where ImageMagick's libjpeg cannot write the kind at all.
    if (readJpegHeader(bytes) === null) expect(originalKind(bytes)).toBeNull();
  });
});

describe("images to PDF: PNG files keep their compressed rows", () => {
  it("a photograph as PNG: the rows are the PNG's own, the PDF no larger than it plus 2 KB, pixels equal", async () => {
    const png = file("photo.png");
    magick(photoJpegPath("wood-d.webp"), "-resize", "50%", png);
    const bytes = readFileSync(png);
    const pdf = await writePdf([page(bytes)]);
    expect(readFileSync(pdf).length).toBeLessThanOrEqual(bytes.length + 2048);
    const [image] = extracted(pdf, "-png");
    expect(samples(image, "rgb").equals(samples(png, "rgb"))).toBe(true);
  }, SLOW);

  it.each([
    ["RGBA 8-bit", ["-size", "40x30", "gradient:red-none", "PNG32:"], true],
    ["grey and alpha", ["-size", "40x30", "gradient:black-none", "-colorspace", "Gray", "-define", "png:color-type=4"], true],
    ["RGBA 16-bit", ["-size", "40x30", "gradient:blue-none", "-depth", "16", "PNG64:"], true],
    ["palette with transparency", ["-size", "40x30", "gradient:yellow-none", "-colors", "16", "PNG8:"], true],
    ["palette", ["-size", "40x30", "gradient:yellow-navy", "-colors", "16", "PNG8:"], false],
    ["grey 16-bit", ["-size", "40x30", "gradient:black-white", "-colorspace", "Gray", "-depth", "16"], false],
    ["grey 1-bit", ["-size", "40x30", "pattern:checkerboard", "-colorspace", "Gray", "-depth", "1"], false],
    ["RGB 8-bit", ["-size", "40x30", "gradient:red-blue", "PNG24:"], false],
  ])("%s: colour and alpha come back exactly", async (_name, make, alpha) => {
    const png = file("kind.png");
    const args = make as string[];
    const prefix = args[args.length - 1].endsWith(":") ? args.pop()! : "";
    magick(...args, `${prefix}${png}`);
    const bytes = readFileSync(png);
    expect(originalKind(bytes)).toBe("png");
    const pdf = await writePdf([page(bytes)]);
    const images = extracted(pdf, "-png");
    expect(images.length).toBe(alpha ? 2 : 1);
    expect(list(pdf).map((row) => row[2])).toEqual(alpha ? ["image", "smask"] : ["image"]);
    if (readPngHeader(bytes)?.bitDepth === 16) {
      // pdfimages writes 16-bit pictures wrongly: qpdf decodes the samples.
      const decoded = (id: number) => execFileSync("qpdf", [`--show-object=${id}`, "--filtered-stream-data", "--decode-level=all", pdf]);
      const map = list(pdf)[0][5] === "gray" ? "gray" : "rgb";
      expect(decoded(5).equals(magick(png, "-alpha", "off", "-depth", "16", "-endian", "MSB", `${map}:-`))).toBe(true);
      if (alpha) expect(decoded(6).equals(magick(png, "-alpha", "extract", "-depth", "16", "-endian", "MSB", "gray:-"))).toBe(true);
    } else {
      expect(samples(images[0], "rgb").equals(samples(png, "rgb", "-alpha", "off"))).toBe(true);
      if (alpha) expect(samples(images[1], "gray").equals(samples(png, "gray", "-alpha", "extract"))).toBe(true);
    }
    expect(readFileSync(pdf).length).toBeLessThanOrEqual(bytes.length + 2048);
  });

  it("a colour-keyed RGB PNG masks its one clear colour", async () => {
    const png = blocks(file("keyed.png"), "-transparent", "lime", "-define", "png:color-type=2", "-define", "png:bit-depth=8");
    const header = readPngHeader(readFileSync(png));
    expect(header?.colorType).toBe(2);
    expect(header?.transparency?.length).toBe(6);
    const pdf = await writePdf([page(readFileSync(png))]);
    const pixels = rendered(pdf);
    const at = (x: number, y: number) => [...pixels.subarray((y * 64 + x) * 3, (y * 64 + x) * 3 + 3)];
    expect(at(40, 8)).toEqual([255, 255, 255]);
    expect(at(8, 8)).toEqual([255, 0, 0]);
    expect(at(8, 24)).toEqual([0, 0, 255]);
  });

  it("an interlaced PNG is left to the rendering", async () => {
    const png = blocks(file("interlaced.png"), "-interlace", "PNG");
    expect(readPngHeader(readFileSync(png))?.interlaced).toBe(true);
    expect(originalKind(readFileSync(png))).toBeNull();
  });

  it("a PNG whose rows are damaged fails instead of making an unreadable PDF", async () => {
    const bytes = new Uint8Array(readFileSync(blocks(file("damaged.png"))));
    const header = readPngHeader(bytes)!;
    const idat = header.idat[0];
    const at = idat.byteOffset - bytes.byteOffset + Math.floor(idat.length / 2);
    for (let i = 0; i < 8; i++) bytes[at + i] ^= 0x5a;
    await expect(pictureOf({ source: "original", bytes: bytes.buffer as ArrayBuffer })).rejects.toThrow("image-pdf:decode");
  });
});

describe("images to PDF: the native rendering", () => {
  it.each([
    ["colour", "gradient:red-blue", "rgb"],
    ["grey", "gradient:black-white", "gray"],
  ])("a %s rendering comes back exactly, Flate with predictors", async (_name, source, colour) => {
    const png = file("render.png");
    magick("-size", "48x20", source, `PNG32:${png}`);
    const pdf = await writePdf([page(readFileSync(png), "render")]);
    expect(list(pdf)[0][5]).toBe(colour);
    expect(execFileSync("qpdf", ["--show-object=5", "--raw-stream-data", pdf]).length).toBeGreaterThan(0);
    const dictionary = execFileSync("qpdf", ["--show-object=5", pdf]).toString();
    expect(dictionary).toContain("/Predictor 15");
    expect(samples(extracted(pdf, "-png")[0], "rgb").equals(samples(png, "rgb", "-alpha", "off"))).toBe(true);
  });
});

describe("images to PDF: which files go in as they are", () => {
  const jpegInput = (bytes: Uint8Array, frame = { width: 64, height: 32 }): ImagePdfInput => ({
    bytes: bytes.length,
    digest: createHash("sha256").update(bytes).digest("hex"),
    firstFrame: false,
    frames: [{ index: 0, ...frame, dpiX: null, dpiY: null }],
  });

  it.each([
    ["the file as inspected", "/p/a.JPG", (i: ImagePdfInput) => i, (b: Uint8Array) => b, true],
    ["a file changed since", "/p/a.jpg", (i: ImagePdfInput) => i, (b: Uint8Array) => { const c = b.slice(); c[c.length - 3] ^= 1; return c; }, false],
    ["a file that grew", "/p/a.jpg", (i: ImagePdfInput) => i, (b: Uint8Array) => new Uint8Array([...b, 0]), false],
    ["another size than the inspection's", "/p/a.jpg", (i: ImagePdfInput) => ({ ...i, frames: [{ ...i.frames[0], width: 32, height: 64 }] }), (b: Uint8Array) => b, false],
    ["a BMP name", "/p/a.bmp", (i: ImagePdfInput) => i, (b: Uint8Array) => b, false],
    ["a first-frame format", "/p/a.jpg", (i: ImagePdfInput) => ({ ...i, firstFrame: true }), (b: Uint8Array) => b, false],
  ])("%s: own bytes %s", async (_name, path, inputOf, readBack, used) => {
    const bytes = new Uint8Array(readFileSync(blocks(file("b.jpg"))));
    const input = inputOf(jpegInput(bytes));
    let reads = 0;
    const got = await readOriginal(async () => (reads++, readBack(bytes)), path, input, input.frames[0]);
    expect(got !== null).toBe(used);
    if (path.endsWith(".bmp")) expect(reads).toBe(0);
  });

  it("a read that fails leaves the page to the rendering", async () => {
    const input = jpegInput(new Uint8Array(10));
    await expect(readOriginal(async () => { throw new Error("File too large (1MB)"); }, "/p/a.jpg", input, input.frames[0])).resolves.toBeNull();
  });
});

describe("images to PDF: headers of damaged files", () => {
  // Mutated and cut copies of real headers: every reader answers or fails
  // with its own code, never with another exception, and stays in bounds.
  it("readers survive mutated and truncated JPEG, PNG and EXIF bytes", async () => {
    const seeds = [
      readFileSync(blocks(file("seed.jpg"))),
      readFileSync(blocks(file("seed.png"))),
      readFileSync(blocks(file("seed-a.png"), "-alpha", "set", "-channel", "A", "-evaluate", "set", "50%")),
    ];
    const exif = file("seed-exif.jpg");
    blocks(exif);
    execFileSync("exiftool", ["-q", "-overwrite_original", "-n", "-Orientation=6", exif]);
    seeds.push(readFileSync(exif));
    let state = 12345;
    const random = (n: number) => ((state = (state * 1103515245 + 12345) >>> 0) % n);
    for (let round = 0; round < 2000; round++) {
      const seed = seeds[round % seeds.length];
      let bytes = new Uint8Array(seed.subarray(0, Math.min(seed.length, 600 + random(seed.length))));
      for (let k = random(6); k >= 0; k--) bytes[random(Math.min(bytes.length, 400))] = random(256);
      if (round % 7 === 0) bytes = bytes.subarray(0, random(bytes.length + 1));
      readJpegHeader(bytes);
      readPngHeader(bytes);
      exifOrientation(bytes);
      if (originalKind(bytes)) {
        try {
          await pictureOf({ source: "original", bytes: own(bytes) });
        } catch (e) {
          if (!String((e as Error).message).startsWith("image-pdf:")) throw e;
        }
      }
    }
  }, SLOW);
});
