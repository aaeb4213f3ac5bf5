#pragma once

#include <QObject>

namespace tollin {

// Whether the application may animate: off while the person asks for reduced motion, and frozen
// in the screenshot mode so that every picture of a scene is the same. The application sets both
// (from the desktop portal and its command line); views read them and follow `changed`.
class Motion : public QObject {
    Q_OBJECT

public:
    static Motion& shared();

    bool reduced() const { return m_reduced; }
    bool frozen() const { return m_frozen; }
    // Looping and transition animations run only when this holds.
    bool allowed() const { return !m_reduced && !m_frozen; }

    void setReduced(bool reduced);
    void setFrozen(bool frozen);

signals:
    void changed();

private:
    bool m_reduced = false;
    bool m_frozen = false;
};

} // namespace tollin
