#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

// The skinnable clip slider of the Edit Audio dialog: a track, the current clip's range as a band
// between a start tag and an end tag, and a thumb for the play position. Every picture comes from
// the skin through the properties below; without them only the background is drawn.
class OzSliderBar : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int horiMargin READ horiMargin WRITE setHoriMargin DESIGNABLE true)
    Q_PROPERTY(int foreTop READ foreTop WRITE setForeTop DESIGNABLE true)
    Q_PROPERTY(QString fore READ fore WRITE setFore DESIGNABLE true)
    Q_PROPERTY(int clipForeTop READ clipForeTop WRITE setClipForeTop DESIGNABLE true)
    Q_PROPERTY(QString clipFore READ clipFore WRITE setClipFore DESIGNABLE true)
    Q_PROPERTY(QString clipForeSelected READ clipForeSelected WRITE setClipForeSelected DESIGNABLE true)
    // The skin addresses these two by their historical spelling.
    Q_PROPERTY(QString diableclipFore READ disableClipFore WRITE setDisableClipFore DESIGNABLE true)
    Q_PROPERTY(int goneTop READ goneTop WRITE setGoneTop DESIGNABLE true)
    Q_PROPERTY(QString gone READ gone WRITE setGone DESIGNABLE true)
    Q_PROPERTY(int clipTagTop READ clipTagTop WRITE setClipTagTop DESIGNABLE true)
    Q_PROPERTY(QString clipStart READ clipStart WRITE setClipStart DESIGNABLE true)
    Q_PROPERTY(QString clipEnd READ clipEnd WRITE setClipEnd DESIGNABLE true)
    Q_PROPERTY(int thumbTop READ thumbTop WRITE setThumbTop DESIGNABLE true)
    Q_PROPERTY(QString thumb READ thumb WRITE setThumb DESIGNABLE true)
    Q_PROPERTY(QString disableThumb READ disableThumb WRITE setDisabaleThumb DESIGNABLE true)
    Q_PROPERTY(bool isThumbCenter READ isThumbCenter WRITE setIsThumbCenter DESIGNABLE true)

public:
    // Bits of type(): the layers shown and hit-tested.
    enum Layer { ThumbLayer = 1, ClipBandLayer = 2, ClipTagLayer = 4 };

    explicit OzSliderBar(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Ignored while the thumb is held, so the thumb follows only the pointer; not clamped.
    void setValue(int value);
    int value() const { return m_value; }
    // Refused unless 0 <= min < max; unset clip values are pulled into the new range.
    void setRange(int min, int max);
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    void setClipStartValue(int value);
    void setClipEndValue(int value);
    int clipStartValue() const { return m_clipStartValue; }
    int clipEndValue() const { return m_clipEndValue; }
    // The least distance a tag drag leaves between the clip start and end values.
    void setLeastClipTime(int value) { m_leastClipTime = value; }
    int leastClipTime() const { return m_leastClipTime; }
    int type() const { return m_type; }
    bool isThumbHeld() const { return m_thumbHeld; }

    int horiMargin() const { return m_horiMargin; }
    int foreTop() const { return m_foreTop; }
    QString fore() const { return m_fore.name; }
    int clipForeTop() const { return m_clipForeTop; }
    QString clipFore() const { return m_clipFore.name; }
    QString clipForeSelected() const { return m_clipForeSelected.name; }
    QString disableClipFore() const { return m_disableClipFore.name; }
    int goneTop() const { return m_goneTop; }
    QString gone() const { return m_gone.name; }
    int clipTagTop() const { return m_clipTagTop; }
    QString clipStart() const { return m_clipStart.name; }
    QString clipEnd() const { return m_clipEnd.name; }
    int thumbTop() const { return m_thumbTop; }
    QString thumb() const { return m_thumb.name; }
    QString disableThumb() const { return m_disableThumb.name; }
    bool isThumbCenter() const { return m_isThumbCenter; }

public slots:
    void setHoriMargin(int value) { m_horiMargin = value; }
    void setForeTop(int value) { m_foreTop = value; }
    void setFore(const QString& name) { m_fore.load(name); }
    void setClipForeTop(int value) { m_clipForeTop = value; }
    void setClipFore(const QString& name) { m_clipFore.load(name); }
    void setClipForeSelected(const QString& name) { m_clipForeSelected.load(name); }
    void setDisableClipFore(const QString& name) { m_disableClipFore.load(name); }
    void setGoneTop(int value) { m_goneTop = value; }
    void setGone(const QString& name) { m_gone.load(name); }
    void setClipTagTop(int value) { m_clipTagTop = value; }
    void setClipStart(const QString& name) { m_clipStart.load(name); }
    void setClipEnd(const QString& name) { m_clipEnd.load(name); }
    void setThumbTop(int value) { m_thumbTop = value; }
    void setThumb(const QString& name) { m_thumb.load(name); }
    void setDisabaleThumb(const QString& name) { m_disableThumb.load(name); }
    void setType(int type);
    void setIsThumbCenter(bool center) { m_isThumbCenter = center; }

signals:
    void valueChanged(int value);
    void clipStartChanged(int value);
    void clipEndChanged(int value);
    void thumbMouseRelease(int value);
    void startTagMouseRelease(int value);
    void endTagMouseRelease(int value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // A picture property: the name the skin gave and what loaded from it (null when nothing did).
    struct Picture
    {
        QString name;
        QPixmap pixmap;
        void load(const QString& pictureName)
        {
            name = pictureName;
            pixmap = QPixmap(pictureName);
        }
        bool loaded() const { return !pixmap.isNull(); }
    };

    enum class Held { None, Thumb, ClipStartTag, ClipEndTag };

    // Track geometry of the current widget rectangle.
    struct Track
    {
        int left = 0;
        int right = 0;
        int width = 0;  // right - left + 1; 0 or less when the margins eat the widget
    };

    Track track() const;
    int xOfValue(const Track& track, int value) const;
    int valueAtX(const Track& track, int x) const;

    int m_value = 0;
    int m_minimum = 0;
    int m_maximum = 1000;
    int m_clipStartValue = -1;
    int m_clipEndValue = -1;
    int m_horiMargin = 0;
    int m_foreTop = -1;
    bool m_isThumbCenter = false;
    Picture m_fore;
    int m_clipForeTop = -1;
    Picture m_clipFore;
    Picture m_clipForeSelected;
    Picture m_disableClipFore;
    int m_goneTop = -1;
    Picture m_gone;
    int m_clipTagTop = -1;
    Picture m_clipStart;
    Picture m_clipEnd;
    int m_thumbTop = -1;
    Picture m_thumb;
    Picture m_disableThumb;
    int m_type = ThumbLayer | ClipBandLayer;
    Held m_held = Held::None;
    bool m_thumbHeld = false;
    int m_leastClipTime = 0;
};
