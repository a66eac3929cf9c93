/*
 * Keeps an off-screen white picture at the widget's size in device pixels, made on first use by
 * Surface, and paints it stretched over the widget; a change of pixel ratio drops it and emits
 * SurfaceLost for a redraw.
 */
#include "gui/gaugeimage.h"

#include <QPainter>

GaugeImage::GaugeImage(QWidget* parent) : QWidget(parent) {}

QImage& GaugeImage::Surface() {
    if (canvas_.isNull()) {
        const QSize s = size().isEmpty() ? QSize(1, 1) : size();
        const qreal ratio = devicePixelRatioF();
        canvas_ = QImage((QSizeF(s) * ratio).toSize(), QImage::Format_RGB32);
        canvas_.setDevicePixelRatio(ratio);
        canvas_.fill(Qt::white);
    }
    return canvas_;
}

void GaugeImage::paintEvent(QPaintEvent*) {
    if (!canvas_.isNull() && !qFuzzyCompare(canvas_.devicePixelRatio(), devicePixelRatioF())) {
        canvas_ = QImage();
        emit SurfaceLost();
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!canvas_.isNull()) p.drawImage(QRectF(rect()), canvas_);
}
