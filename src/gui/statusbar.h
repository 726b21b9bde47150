#pragma once

#include <QWidget>

#include <array>

class QLabel;

// A status bar of two sunken text panels: panel 0 has its own width, panel 1
// runs to the right edge.
class TStatusBar : public QWidget
{
    Q_OBJECT

public:
    explicit TStatusBar(QWidget *parent = nullptr);

    static constexpr int PanelCount = 2;

    QString panelText(int panel) const;
    void setPanelText(int panel, const QString &text);
    int panelWidth(int panel) const;
    void setPanelWidth(int panel, int width);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutPanels();

    std::array<QLabel *, PanelCount> panels_{};
    int firstWidth_ = 150;
};
