/*
 * Works out the content position that brings a caret, or another vertical region, into the visible
 * part of a scrolled view. Both reveal functions read their map through readReveal, find the strip
 * left between the view's top and the keyboard, and stop if the caret already fits inside the
 * margins. Otherwise they aim the caret at desiredCenter, correct for the margins, clamp to the
 * content and ask for a scroll only if the position changes. They differ in coordinates:
 * reveal_content_y compares the caret with content positions, reveal_content_y_on_screen with
 * viewTop. No state is kept between calls.
 */
#include "ScrollMath.h"

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

double number(const QVariantMap& params, const char* key, double fallback = 0.0)
{
    // A missing, null or unconvertible entry yields the fallback, so a request may leave keys out.
    const QVariant value = params.value(QLatin1String(key));
    if (!value.isValid() || value.isNull())
        return fallback;
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? d : fallback;
}

QVariantMap noScroll(double contentY)
{
    return {{QStringLiteral("scroll"), false}, {QStringLiteral("contentY"), contentY}};
}

QVariantMap scrollTo(double contentY)
{
    return {{QStringLiteral("scroll"), true}, {QStringLiteral("contentY"), contentY}};
}

// 40 % down the visible height, kept clear of the margins by half a caret.
double desiredCenter(double visibleHeight, double margin, double half)
{
    const double low = margin + half;
    // Raising high to low keeps the bounds valid for std::clamp when the strip is short. With
    // margin 20 and half 10, a height of 600 gives 240 (40 %), while a height of 50 gives low =
    // high = 30.
    const double high = std::max(low, visibleHeight - margin - half);
    return std::clamp(0.4 * visibleHeight, low, high);
}

// The view, caret and keyboard of a reveal request, in one coordinate system.
struct RevealInput {
    // Both reveal functions unpack this struct by position with structured bindings. Since each
    // member is a double, reordering them here alone would still compile and silently swap values.
    double contentY;
    double contentHeight;
    double viewHeight;
    double viewTop;
    double viewBottom;
    double keyboardTop;
    double caretTop;
    double caretHeight;
    double margin;
};

RevealInput readReveal(const QVariantMap& params)
{
    RevealInput in{};
    in.contentY = number(params, "contentY");
    in.contentHeight = number(params, "contentHeight");
    in.viewHeight = number(params, "viewHeight");
    in.viewTop = number(params, "viewTop");
    in.viewBottom = in.viewTop + in.viewHeight;
    // Without a keyboard the view's own bottom stands in, so nothing is cut off; a fallback of 0
    // would leave no visible strip. viewBottom must therefore be set first.
    in.keyboardTop = number(params, "keyboardTop", in.viewBottom);
    in.caretTop = number(params, "caretTop");
    in.caretHeight = number(params, "caretHeight");
    in.margin = number(params, "margin");
    return in;
}

} // namespace

ScrollMath::ScrollMath(QObject* parent) : QObject(parent) {}

double ScrollMath::content_y_to_reveal_region(double currentY, double regionTop, double regionBottom,
                                              double viewportHeight, double topMargin, double bottomMargin)
{
    const double viewTop = currentY + topMargin;
    // With currentY 100, a viewport of 400 and margins of 20, the free range is 120..480; a region
    // at 490..510 overshoots by 30 and gives 130.
    const double viewBottom = currentY + std::max(0.0, viewportHeight - bottomMargin);
    if (regionBottom > viewBottom)
        return currentY + (regionBottom - viewBottom);
    if (regionTop < viewTop)
        return currentY - (viewTop - regionTop);
    return currentY;
}

double ScrollMath::content_y_to_place_region_center(double regionTop, double regionBottom,
                                                    double desiredCenterYInViewport)
{
    return (regionTop + regionBottom) * 0.5 - desiredCenterYInViewport;
}

double ScrollMath::clamp_content_y(double y, double contentHeight, double viewHeight)
{
    const double maxY = contentHeight - viewHeight;
    // Leaving here when maxY is negative keeps std::clamp from getting an upper bound below its
    // lower one. NaN has to be caught as well, since clamp would hand it back.
    if (maxY <= 0 || std::isnan(y))
        return 0.0;
    return std::clamp(y, 0.0, maxY);
}

double ScrollMath::keyboard_height_in_window(double windowHeight, double keyboardTopYOverride,
                                             double keyboardRectHeight, bool inputMethodVisible, bool mobile)
{
    const double h = std::max(0.0, windowHeight);
    // NaN means that no override is given. A number wins even while the input method is hidden:
    // height 800 with an override of 500 gives 300, and an override of 900 clamps to 0.
    if (!std::isnan(keyboardTopYOverride))
        return std::clamp(h - keyboardTopYOverride, 0.0, h);
    const bool usable = keyboardRectHeight > 0 && (inputMethodVisible || mobile);
    if (!usable)
        return 0.0;
    return std::clamp(keyboardRectHeight, 0.0, h);
}

QVariantMap ScrollMath::reveal_content_y(const QVariantMap& params)
{
    const auto [contentY, contentHeight, viewHeight, viewTop, viewBottom, keyboardTop, caretTop, caretHeight,
                margin] = readReveal(params);

    const double visibleTop = std::max(0.0, viewTop);
    const double visibleBottom = std::min(viewBottom, keyboardTop);
    const double visibleHeight = std::max(0.0, visibleBottom - visibleTop);
    if (visibleHeight <= 0)
        return noScroll(contentY);
    // The part of the view above the window's top edge. With contentY 100, viewTop -50, viewHeight
    // 600 and keyboardTop 400, cut is 50 and the content in sight is 150..550.
    const double cut = std::max(0.0, visibleTop - viewTop);
    const double rangeTop = contentY + cut;
    const double rangeBottom = rangeTop + visibleHeight;
    const double regionTop = caretTop;
    const double regionBottom = caretTop + caretHeight;
    if (regionTop >= rangeTop + margin && regionBottom <= rangeBottom - margin)
        return noScroll(contentY);

    const double center = desiredCenter(visibleHeight, margin, caretHeight / 2.0);
    double y = content_y_to_place_region_center(regionTop, regionBottom, center);
    // Matters when the strip can't hold the caret and both margins: the bottom margin then wins
    // over the top one.
    y = content_y_to_reveal_region(y, regionTop, regionBottom, visibleHeight, margin, margin);
    // y is the content position at the top of the visible strip, so cut is taken off to get back
    // to the view's top. Continuing the numbers above, a caret at 700 of height 20 with margin 20
    // gives y = 710 - 160 = 550 and a target of 500, if the content is long enough.
    const double target = clamp_content_y(y - cut, contentHeight, viewHeight);
    if (target == contentY)
        return noScroll(contentY);
    return scrollTo(target);
}

QVariantMap ScrollMath::reveal_content_y_on_screen(const QVariantMap& params)
{
    const auto [contentY, contentHeight, viewHeight, viewTop, viewBottom, keyboardTop, caretTop, caretHeight,
                margin] = readReveal(params);
    const double caretBottom = caretTop + caretHeight;

    const double visibleBottom = std::min(viewBottom, keyboardTop);
    const double visibleHeight = std::max(0.0, visibleBottom - viewTop);
    if (visibleHeight <= 0)
        return noScroll(contentY);
    if (caretTop >= viewTop + margin && caretBottom <= visibleBottom - margin)
        return noScroll(contentY);

    const double half = caretHeight / 2.0;
    const double center = desiredCenter(visibleHeight, margin, half);
    // Scrolling by dy moves the caret up by dy on screen. For viewTop 100, a strip of 400 and a
    // caret at 560..580, center is 160 and dy = 570 - 260 = 310.
    double dy = (caretTop + half) - (viewTop + center);
    const double movedBottom = caretBottom - dy;
    const double movedTop = caretTop - dy;
    if (movedBottom > visibleBottom - margin)
        dy += movedBottom - (visibleBottom - margin);
    else if (movedTop < viewTop + margin)
        dy -= (viewTop + margin) - movedTop;
    const double target = clamp_content_y(contentY + dy, contentHeight, viewHeight);
    // Near either end of the content the clamp can undo the whole move, and then no scroll is
    // requested.
    if (target == contentY)
        return noScroll(contentY);
    return scrollTo(target);
}

} // namespace vorn::ui
