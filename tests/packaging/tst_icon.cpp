// The window's own icon (a Qt resource) is the packaged icon: the same
// drawing as the SVG, as the build draws it for the desktop's menu.

#include <QImage>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

class TestIcon : public QObject {
    Q_OBJECT
private slots:
    void windowIconIsThePackagedIcon()
    {
        const QImage window(QStringLiteral(VELUMET_SOURCE_DIR "/ui/resources/icon.png"));
        QVERIFY(!window.isNull());
        const QString drawnPath = QStringLiteral(VELUMET_BINARY_DIR "/icons/%1x%1/velumet.png")
                                      .arg(window.width());
        if (!QFile::exists(drawnPath))
            QSKIP("the build drew no PNG icons (rsvg-convert missing)");
        const QImage drawn(drawnPath);
        QCOMPARE(window.size(), drawn.size());

        const QImage a = window.convertToFormat(QImage::Format_ARGB32);
        const QImage b = drawn.convertToFormat(QImage::Format_ARGB32);
        int worst = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            }
        }
        // Renderer versions differ in anti-aliasing by a few levels, not more.
        QVERIFY2(worst <= 16, qPrintable(QStringLiteral(
            "ui/resources/icon.png differs from packaging/velumet.svg by %1 levels; "
            "redraw it: rsvg-convert -w 64 -h 64 -o ui/resources/icon.png packaging/velumet.svg").arg(worst)));
    }
};

QTEST_GUILESS_MAIN(TestIcon)
#include "tst_icon.moc"
