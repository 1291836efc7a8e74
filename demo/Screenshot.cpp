// Shows the window, presses "Parse!" (a mouse click, as a person gives it) and
// saves what the screen shows of the window (with its frame, where a window
// manager draws one) as a PNG file.
//
//     nxml_demo_screenshot OUTPUT.png [--load FILE] [--standard-xml]
//
// --load puts a file into the left pane first, as "Загрузить" does;
// --standard-xml ticks the "Standard XML" box. Without them the shot shows
// the sample document.
#include <QApplication>
#include <QCheckBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "Unit1.h"

namespace {

struct Request {
    QString Output;
    QString Load;
    bool StandardXml = false;
};

bool ReadRequest(int argc, char** argv, Request& request) {
    if (argc < 2) return false;
    request.Output = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc) {
            request.Load = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--standard-xml") == 0) {
            request.StandardXml = true;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Request request;
    if (!ReadRequest(argc, argv, request)) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [--load FILE] [--standard-xml]\n", argv[0]);
        return 2;
    }

    // A caret that does not blink is in every shot where the pane has the focus.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    TForm1 form;
    form.show();
    // Ticked first: loading reads the declaration as the box says.
    form.CheckBox1->setChecked(request.StandardXml);
    if (!request.Load.isEmpty() && !form.LoadFile(request.Load)) return 1;
    int result = 1;
    // Give the window system time to map and frame the window before the
    // click, and the panes time to lay out their text before the grab.
    QTimer::singleShot(1000, &form, [&] {
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QTimer::singleShot(1000, &form, [&] {
            const QRect outer = form.frameGeometry();
            const QPixmap shot =
                form.screen()->grabWindow(0, outer.x(), outer.y(), outer.width(), outer.height());
            if (!shot.isNull() && shot.save(request.Output, "PNG")) result = 0;
            app.quit();
        });
    });
    app.exec();
    if (result != 0) std::fprintf(stderr, "could not save %s\n", qPrintable(request.Output));
    return result;
}
