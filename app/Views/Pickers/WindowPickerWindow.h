#pragma once
// The window picker's search field and its cell of one window, also used by the web-page picker's grid of browser
// windows.
//
// Main thread only.
#include "MBWVideo2/Window/Finder/WindowFromUserSession.h"

#include <QLineEdit>
#include <QWidget>

#include <memory>

namespace mbw {

// A one-line field with `title` as its placeholder. Escape (the exit command) while it has the focus emits
// exitCommand() instead of reaching the window.
class SearchBar : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchBar(const QString& title, QWidget* parent = nullptr);
Q_SIGNALS:
    void exitCommand();

protected:
    // Escape is taken before the window's shortcuts (a Cancel button's) see it.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// One window: its application's name, its thumbnail, its title and, in debug mode, its layer; a placeholder of
// 256x144 with the title until the window holds an image. Shows the window's later changes (a thumbnail arriving, a
// new title) by itself.
class WindowPickerWindow : public QWidget {
    Q_OBJECT
public:
    explicit WindowPickerWindow(std::shared_ptr<WindowFromUserSession> window, QWidget* parent = nullptr);
    ~WindowPickerWindow() override;

    const std::shared_ptr<WindowFromUserSession>& window() const;
    // A newer record of the same window (a refresh of the list makes new records): its title and layer show from
    // now on; its thumbnail too, while this cell keeps the last one it had when the record has none yet.
    void setWindow(std::shared_ptr<WindowFromUserSession> window);
    void setSelected(bool selected);
    bool isSelected() const;
    bool isHoveredOver() const;
    // Whether the cell shows the placeholder (no thumbnail yet).
    bool isPlaceholder() const;

    // The thumbnail's edges are fitted to the width; the placeholder is 256x144.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void clicked();
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void hoverAt(QPoint point);

    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace mbw
