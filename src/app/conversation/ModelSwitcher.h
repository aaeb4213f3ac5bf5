#pragma once

#include "ConfigOption.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QActionGroup;
class QLineEdit;
class QShortcut;
class QToolButton;
class QVBoxLayout;

namespace tollin {

class MenuLabel;
class TintedLabel;

using ChooseOption = std::function<void(std::string optionId, std::string value)>;

// The popover of the model switcher: a search field over the models that match it, the effort
// menu and the key hints. Made anew each time it opens; Up, Down and Return in the field move
// the highlight and pick the model.
class SwitcherPanel : public QFrame {
    Q_OBJECT

public:
    SwitcherPanel(ConfigOption model, std::optional<ConfigOption> effort, ChooseOption choose,
                  std::function<void()> dismiss, QWidget* parent = nullptr);

    // New options while open: the rows and marks follow, the query and highlight stay.
    void setOptions(ConfigOption model, std::optional<ConfigOption> effort);

    QLineEdit* searchField() const { return m_search; }
    QString query() const;
    const std::optional<std::string>& highlighted() const { return m_highlighted; }
    // The values of the rows shown, in order; the no-match text when none is shown.
    std::vector<std::string> shownValues() const;
    QString emptyText() const;
    QToolButton* effortRow() const { return m_effortRow; }
    // The hints of the footer ("keys label" each); empty without a footer.
    std::vector<QString> footerHints() const;
    // The trailing text of a shown row: "✓" for the current one, else its shortcut or nothing.
    QString trailingText(std::size_t row) const;
    void hoverRow(std::size_t row);
    void clickRow(std::size_t row);

    // The choices whose name or value contains the trimmed query (all for an empty one).
    static std::vector<ConfigChoice> matches(const ConfigOption& model, const QString& query);
    // The highlight after a step of +1 or -1 through the matches' values; stops at the ends.
    static std::optional<std::string> move(const std::vector<ConfigChoice>& matches,
                                           const std::optional<std::string>& highlighted, int step);
    // "Ctrl+Alt+n" for the first nine choices of the model's full list, else none.
    static std::optional<QString> shortcut(const ConfigOption& model, const ConfigChoice& choice);

    static constexpr int panelWidth = 300;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void fillEffortRow();
    void queryChanged();
    void pick();

    ConfigOption m_model;
    std::optional<ConfigOption> m_effort;
    ChooseOption m_choose;
    std::function<void()> m_dismiss;
    std::optional<std::string> m_highlighted;
    bool m_appeared = false;
    QLineEdit* m_search;
    QVBoxLayout* m_list;
    QWidget* m_listHost;
    QWidget* m_lower;
    QWidget* m_effortSection = nullptr;
    QToolButton* m_effortRow = nullptr;
    std::vector<ConfigChoice> m_effortChoices; // those of the effort row's menu
    QActionGroup* m_effortGroup = nullptr;
    QWidget* m_footer = nullptr;
    std::vector<QWidget*> m_rows;
    TintedLabel* m_empty = nullptr;
    std::vector<QString> m_hints;
};

// The composer's model and effort control: a label with the current model and effort that
// opens the switcher panel, and hidden keys that choose one of the first nine models
// (Ctrl+Alt+1…9) or step to the next effort (Ctrl+Shift+E) while shortcuts are enabled. Draws
// nothing without a model option. Every choice goes out through onChoose.
class ModelSwitcher : public QWidget {
    Q_OBJECT

public:
    explicit ModelSwitcher(QWidget* parent = nullptr);
    ~ModelSwitcher() override;

    void setOptions(std::vector<ConfigOption> options);
    void setShortcutsEnabled(bool enabled);
    bool shortcutsEnabled() const { return m_shortcutsEnabled; }

    bool isPresented() const { return m_panel != nullptr; }
    void setPresented(bool presented);
    SwitcherPanel* panel() const { return m_panel; }
    MenuLabel* label() const { return m_label; }
    // The enabled hidden shortcuts' keys, for tests of what is bound.
    std::vector<QKeySequence> boundKeys() const;

    static std::optional<ConfigOption> modelOption(const std::vector<ConfigOption>& options);
    static std::optional<ConfigOption> effortOption(const std::vector<ConfigOption>& options);
    // The effort choice after the current one, wrapping; the first when none is current; none
    // with fewer than two choices.
    static std::optional<ConfigChoice> nextChoice(const ConfigOption& effort);
    // The accessibility value: the current model's and effort's names that exist, by ", ".
    static QString accessibleValue(const std::vector<ConfigOption>& options);

    ChooseOption onChoose;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebindShortcuts();
    void choose(std::string optionId, std::string value);

    std::vector<ConfigOption> m_options;
    bool m_shortcutsEnabled = true;
    MenuLabel* m_label;
    SwitcherPanel* m_panel = nullptr;
    std::vector<QPointer<QShortcut>> m_shortcuts;
    // Launched into the picture of the open switcher: it opens once it is first on screen.
    bool m_opensWhenShown = false;
};

} // namespace tollin
