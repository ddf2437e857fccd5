/*
 * Builds icon images in memory from a seed: a bitmap with its transparency mask, or a PNG whose
 * chunks, checksums and zlib stream are put together here by hand. Both builders draw colours from
 * a Pattern and ask transparent_at which pixels to clear, so the same arguments give the same
 * bytes again. The order of the draws is part of the result: one draw more or less changes the
 * bytes after it.
 */
#include "tests/support/drawable_images.h"

namespace {

// A pseudo-random byte sequence drawn from seed.
class Pattern {
 public:
  explicit Pattern(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint8_t next() {
    state_ = state_ * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the low bits of such a generator repeat after a short cycle.
    return static_cast<uint8_t>(state_ >> 16);
  }

 private:
  uint32_t state_;
};

Bytes be32(uint32_t value) {
  Bytes out(4, '\0');
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>(value >> (24 - 8 * i));
  }
  return out;
}

uint32_t crc32_of(const Bytes& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) {
      // The bracket is all ones when the low bit is set and 0 otherwise, so the polynomial is
      // mixed in only for a set bit.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
  }
  return crc ^ 0xFFFFFFFFu;
}

Bytes chunk(const char* type, const Bytes& data) {
  const Bytes typed = std::string(type, 4) + data;
  // The length counts the data alone, while the checksum covers the type as well.
  return be32(static_cast<uint32_t>(data.size())) + typed + be32(crc32_of(typed));
}

// Returns data as a zlib stream of stored (uncompressed) blocks.
Bytes zlib_stored(const Bytes& data) {
  Bytes out = "\x78\x01";
  size_t at = 0;
  // The body runs once even for empty data, as the stream needs a final block. A block's length
  // has 16 bits: 70000 bytes become 65535 with last unset, then 4465 with it set.
  do {
    const size_t part = data.size() - at > 65535 ? 65535 : data.size() - at;
    const bool last = at + part == data.size();
    out += static_cast<char>(last ? 1 : 0);
    out += le(static_cast<uint32_t>(part), 2) + le(static_cast<uint32_t>(~part & 0xFFFF), 2);
    out += data.substr(at, part);
    at += part;
  } while (at < data.size());
  // Adler-32 of the data before it was split into blocks, stored high byte first, unlike the block
  // lengths.
  uint32_t a = 1;
  uint32_t b = 0;
  for (const char c : data) {
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return out + be32((b << 16) | a);
}

// Returns whether the pixel at x, y is transparent: a band across the image.
bool transparent_at(int x, int y, int width) {
  // The band is diagonal: at width 16 it covers x 0 to 3 in row 0, and x 0 to 2 and 15 in row 1. A
  // width below 4 leaves no pixel transparent.
  const int d = (x + y) % width;
  return d < width / 4;
}

}  // namespace

Image drawable_bitmap(int width, int height, int bits, uint32_t seed) {
  Pattern pattern(seed);
  // The height is doubled because it counts the rows of colours and of mask together.
  Bytes data = le(40, 4) + le(static_cast<uint32_t>(width), 4) +
               le(static_cast<uint32_t>(2 * height), 4) + le(1, 2) +
               le(static_cast<uint32_t>(bits), 2) + Bytes(24, '\0');
  const int colours = bits <= 8 ? 1 << bits : 0;
  for (int i = 0; i < colours; ++i) {
    data += static_cast<char>(pattern.next());
    data += static_cast<char>(pattern.next());
    data += static_cast<char>(pattern.next());
    data += '\0';
  }
  // The colours, rows bottom up, each padded to 4 bytes.
  const int row = (width * bits + 31) / 32 * 4;
  for (int y = 0; y < height; ++y) {
    Bytes line(static_cast<size_t>(row), '\0');
    for (int x = 0; x < width; ++x) {
      if (bits == 32) {
        for (int k = 0; k < 3; ++k) {
          line[4 * x + k] = static_cast<char>(pattern.next());
        }
        // Opaque pixels get 64 or more, so alpha 0 occurs just where the mask bit is set.
        line[4 * x + 3] = static_cast<char>(transparent_at(x, y, width) ? 0 : 64 + x * 191 / width);
      } else if (bits == 24) {
        for (int k = 0; k < 3; ++k) {
          line[3 * x + k] = static_cast<char>(pattern.next());
        }
      } else {
        const int index = pattern.next() % colours;
        const int bit = x * bits;
        // The leftmost pixel takes the highest bits: at 4 bits, x = 2 is shifted by 4 and x = 3 by
        // 0, both in byte 1.
        line[bit / 8] = static_cast<char>(line[bit / 8] | index << (8 - bits - bit % 8));
      }
    }
    data += line;
  }
  // The mask, one bit a pixel, set where the image is transparent.
  const int mask_row = (width + 31) / 32 * 4;
  for (int y = 0; y < height; ++y) {
    Bytes line(static_cast<size_t>(mask_row), '\0');
    for (int x = 0; x < width; ++x) {
      if (transparent_at(x, y, width)) {
        line[x / 8] = static_cast<char>(line[x / 8] | 0x80 >> (x % 8));
      }
    }
    data += line;
  }
  Image image;
  // A width or height of 256 wraps to 0, which is how an icon's directory writes 256.
  image.width = static_cast<uint8_t>(width);
  image.height = static_cast<uint8_t>(height);
  image.color_count = static_cast<uint8_t>(colours == 256 ? 0 : colours);
  image.planes = 1;
  image.bit_count = static_cast<uint16_t>(bits);
  image.data = data;
  return image;
}

Image drawable_png(int width, int height, uint32_t seed, int bits) {
  Pattern pattern(seed);
  Bytes raw;
  Bytes palette;
  Bytes alphas;
  if (bits != 32) {
    // A palette of 2^bits colours, the first one transparent.
    for (int i = 0; i < 1 << bits; ++i) {
      for (int k = 0; k < 3; ++k) {
        palette += static_cast<char>(pattern.next());
      }
      alphas += static_cast<char>(i == 0 ? 0 : 255);
    }
  }
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    if (bits != 32) {
      // PNG rows end on a whole byte, not on 4: 10 pixels at 4 bits take 5 bytes.
      Bytes line(static_cast<size_t>((width * bits + 7) / 8), '\0');
      for (int x = 0; x < width; ++x) {
        const int colours = 1 << bits;
        // Index 0 is kept for the transparent colour, so at 4 bits opaque pixels get 1 to 15.
        const int index = transparent_at(x, y, width) ? 0 : 1 + pattern.next() % (colours - 1);
        const int bit = x * bits;
        line[bit / 8] = static_cast<char>(line[bit / 8] | index << (8 - bits - bit % 8));
      }
      raw += line;
      continue;
    }
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < 3; ++k) {
        raw += static_cast<char>(pattern.next());
      }
      raw += static_cast<char>(transparent_at(x, y, width) ? 0 : 255 - x * 127 / width);
    }
  }
  const Bytes type = bits == 32 ? Bytes("\x08\x06", 2) : Bytes(1, static_cast<char>(bits)) + "\x03";
  const Bytes header = be32(static_cast<uint32_t>(width)) + be32(static_cast<uint32_t>(height)) +
                       type + Bytes("\x00\x00\x00", 3);
  Image image;
  image.data = Bytes("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header);
  if (bits != 32) {
    // PNG wants the palette before its alphas, and both before the pixels.
    image.data += chunk("PLTE", palette) + chunk("tRNS", alphas);
  }
  image.data += chunk("IDAT", zlib_stored(raw)) + chunk("IEND", "");
  return as_png_entry(image);
}
