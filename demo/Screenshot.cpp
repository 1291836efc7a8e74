// Shows the window, presses "Parse!" on the sample document and saves what the
// screen shows of the window (with its frame, where a window manager draws
// one) as a PNG file.
#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "Unit1.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);

    TForm1 form;
    form.show();
    int result = 1;
    // Give the window system time to map and frame the window before the
    // click, and the panes time to lay out their text before the grab.
    QTimer::singleShot(1000, &form, [&] {
        form.Button1->click();
        QTimer::singleShot(1000, &form, [&] {
            const QRect outer = form.frameGeometry();
            const QPixmap shot =
                form.screen()->grabWindow(0, outer.x(), outer.y(), outer.width(), outer.height());
            if (!shot.isNull() && shot.save(output, "PNG")) result = 0;
            app.quit();
        });
    });
    app.exec();
    if (result != 0) std::fprintf(stderr, "could not save %s\n", argv[1]);
    return result;
}
