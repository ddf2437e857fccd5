// Draws an icon file as Windows shows it: the system's own loader picks the
// file's image for each standard size, and each is drawn on two backgrounds
// (so that transparency shows). Prints one line per size: the size, then a
// digest of the pixels on each background, or "none" where the loader
// gives no icon. Two files that draw the same look the same to Windows.
// Usage: RENDER.EXE file.ico
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

namespace {

const int SIZES[] = {16, 24, 32, 48, 64, 128, 256};
// Opaque magenta and opaque dark green, as 32-bit BGRA pixels.
const uint32_t BACKGROUNDS[] = {0xFFFF00FFu, 0xFF006400u};

// Returns the FNV-1a digest of size bytes at bytes.
uint64_t digest_of(const uint8_t* bytes, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
  return hash;
}

// Returns the digest of icon drawn at size on background, or 0 when it
// could not be drawn.
uint64_t drawn(HDC dc, HICON icon, int size, uint32_t background) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) {
    return 0;
  }
  const HGDIOBJ before = SelectObject(dc, bitmap);
  uint32_t* pixels = static_cast<uint32_t*>(bits);
  for (int i = 0; i < size * size; ++i) {
    pixels[i] = background;
  }
  uint64_t digest = 0;
  if (DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL)) {
    GdiFlush();
    digest = digest_of(static_cast<const uint8_t*>(bits), static_cast<size_t>(size) * size * 4);
  }
  SelectObject(dc, before);
  DeleteObject(bitmap);
  return digest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: RENDER.EXE file.ico\n");
    return 2;
  }
  const HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) {
    fprintf(stderr, "no device context\n");
    return 1;
  }
  for (const int size : SIZES) {
    const HICON icon =
        static_cast<HICON>(LoadImageA(nullptr, argv[1], IMAGE_ICON, size, size, LR_LOADFROMFILE));
    printf("%d", size);
    if (icon == nullptr) {
      printf(" none\n");
      continue;
    }
    for (const uint32_t background : BACKGROUNDS) {
      printf(" %016llx", static_cast<unsigned long long>(drawn(dc, icon, size, background)));
    }
    printf("\n");
    DestroyIcon(icon);
  }
  DeleteDC(dc);
  return 0;
}
