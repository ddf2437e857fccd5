// What Qt draws of an icon file, through its ICO plugin, as every Qt and
// KDE program reads icons: each image read in order, the image a plain load
// gives, and what QIcon draws at the standard sizes; one line each, with a
// digest of the RGBA pixels, so that two icons can be compared line by line.
// Usage: qt_icon_pixels ICON.ico. Prints "none" for what Qt could not read;
// exits 1 when the file cannot be read as an icon at all.
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <cstdint>
#include <cstdio>

namespace {

// Returns the image's size and a 64-bit FNV-1a digest of its pixels as
// 8-bit RGBA, or "none" for a null image.
QByteArray described(const QImage& image) {
  if (image.isNull()) {
    return "none";
  }
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  uint64_t digest = 14695981039346656037ull;
  for (int y = 0; y < rgba.height(); ++y) {
    const uchar* line = rgba.constScanLine(y);
    for (int x = 0; x < rgba.width() * 4; ++x) {
      digest = (digest ^ line[x]) * 1099511628211ull;
    }
  }
  return QByteArray::number(rgba.width()) + "x" + QByteArray::number(rgba.height()) + " " +
         QByteArray::number(static_cast<qulonglong>(digest), 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qt_icon_pixels ICON.ico\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString path = QString::fromLocal8Bit(argv[1]);

  QImageReader reader(path, "ico");
  const int count = reader.imageCount();
  if (count <= 0) {
    std::fprintf(stderr, "qt_icon_pixels: %s: %s\n", argv[1],
                 reader.errorString().toLocal8Bit().constData());
    return 1;
  }
  std::printf("images %d\n", count);
  for (int i = 0; i < count; ++i) {
    std::printf("image %d %s\n", i, described(reader.read()).constData());
    if (i + 1 < count && !reader.jumpToNextImage()) {
      std::printf("image %d: no next image\n", i);
      break;
    }
  }
  std::printf("default %s\n", described(QImage(path, "ico")).constData());
  const QIcon icon(path);
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    std::printf("icon %d %s\n", size,
                described(icon.pixmap(QSize(size, size)).toImage()).constData());
  }
  return 0;
}
