#pragma once
// The gauge's drawing surface (KD1): a picture shown stretched over the gauge panel's client
// area. The dial and the needle are drawn into the picture; the picture keeps the size it was
// first drawn at, in the screen's device pixels (sharp at any scale factor): drawing uses the
// widget's coordinates, and the picture holds devicePixelRatio device pixels per unit.
#include <QImage>
#include <QWidget>

class GaugeImage : public QWidget {
    Q_OBJECT
public:
    explicit GaugeImage(QWidget* parent = nullptr);

    // The picture to draw on; created at the widget's current size and the screen's pixel
    // ratio (white) on first use.
    QImage& Surface();
    const QImage& Canvas() const { return canvas_; }

signals:
    // The widget went to a screen of another pixel ratio: the picture was dropped and must be
    // drawn again (Surface() makes the new one).
    void SurfaceLost();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage canvas_;
};
