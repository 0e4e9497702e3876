#pragma once
// The arithmetic of the block editor's scrolling: revealing the caret,
// clamping the content position and measuring the on-screen keyboard. Pure
// functions of plain numbers.

#include <QObject>
#include <QVariantMap>

namespace vorn::ui {

class ScrollMath : public QObject {
    Q_OBJECT

public:
    explicit ScrollMath(QObject* parent = nullptr);

    // The smallest change of currentY that brings [regionTop, regionBottom]
    // inside the viewport less its margins; the bottom is tested first.
    static double content_y_to_reveal_region(double currentY, double regionTop, double regionBottom,
                                             double viewportHeight, double topMargin, double bottomMargin);
    static double content_y_to_place_region_center(double regionTop, double regionBottom,
                                                   double desiredCenterYInViewport);
    // 0 .. contentHeight - viewHeight; 0 when the content is shorter.
    static double clamp_content_y(double y, double contentHeight, double viewHeight);
    // The keyboard's height inside a window: from the override top when it is
    // a number, else from the input method's rectangle when that is usable.
    static double keyboard_height_in_window(double windowHeight, double keyboardTopYOverride,
                                            double keyboardRectHeight, bool inputMethodVisible,
                                            bool mobile);
    // Desktop caret reveal: {scroll, contentY}. See revealContentY.
    static QVariantMap reveal_content_y(const QVariantMap& params);
    // Mobile caret reveal in screen coordinates: {scroll, contentY}.
    static QVariantMap reveal_content_y_on_screen(const QVariantMap& params);

    Q_INVOKABLE double contentYToRevealRegion(double currentY, double regionTop, double regionBottom,
                                              double viewportHeight, double topMargin,
                                              double bottomMargin) const
    {
        return content_y_to_reveal_region(currentY, regionTop, regionBottom, viewportHeight, topMargin,
                                          bottomMargin);
    }
    Q_INVOKABLE double contentYToPlaceRegionCenter(double regionTop, double regionBottom,
                                                   double desiredCenterYInViewport) const
    {
        return content_y_to_place_region_center(regionTop, regionBottom, desiredCenterYInViewport);
    }
    Q_INVOKABLE double clampContentY(double y, double contentHeight, double viewHeight) const
    {
        return clamp_content_y(y, contentHeight, viewHeight);
    }
    Q_INVOKABLE double keyboardHeightInWindow(double windowHeight, double keyboardTopYOverride,
                                              double keyboardRectHeight, bool inputMethodVisible,
                                              bool mobile) const
    {
        return keyboard_height_in_window(windowHeight, keyboardTopYOverride, keyboardRectHeight,
                                         inputMethodVisible, mobile);
    }
    // params: contentY, contentHeight, viewHeight, viewTop (window), keyboardTop
    // (window), caretTop (content), caretHeight, margin.
    Q_INVOKABLE QVariantMap revealContentY(const QVariantMap& params) const { return reveal_content_y(params); }
    // params: contentY, contentHeight, viewHeight, viewTop (screen), caretTop
    // (screen), caretHeight, keyboardTop (screen; absent: none), margin.
    Q_INVOKABLE QVariantMap revealContentYOnScreen(const QVariantMap& params) const
    {
        return reveal_content_y_on_screen(params);
    }
};

} // namespace vorn::ui
