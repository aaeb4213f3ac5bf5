#pragma once

#include <QPushButton>
#include <QWidget>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tollin {

class IconButton;
class Workspace;

// The text of a failed creation: what went wrong and, for a file-system failure, where.
QString creationFailure(const std::exception& error);

// The folder a person sees: the path with the home folder shown as "~".
QString displayedPath(const std::filesystem::path& folder);

// One folder of the sheet's list: its path, shortened in the middle when it does not fit, and a
// button that takes it off the list.
class FolderRow : public QWidget {
    Q_OBJECT

public:
    FolderRow(std::filesystem::path folder, std::function<void()> remove,
              QWidget* parent = nullptr);

    const std::filesystem::path& folder() const { return m_folder; }
    IconButton* removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::filesystem::path m_folder;
    IconButton* m_remove;
};

// The sheet where a person names a new project and picks its folders, if any. It hands them as
// they are to the workspace, which makes the project (in a new folder under ~/VandrelTollin when
// none was picked) and opens its first conversation; then the sheet asks to be closed. A failure
// keeps it open with the reason above its buttons. Each showing is a new sheet. Main thread only.
class CreateProjectModal : public QWidget {
    Q_OBJECT

public:
    // Asks for folders and returns them in the order chosen; none when the person cancels. It
    // runs modally over the given window.
    using FolderChooser = std::function<std::vector<std::filesystem::path>(QWidget* over)>;
    // A file dialog that chooses several folders at once, confirmed with "Add".
    static std::vector<std::filesystem::path> chooseFolders(QWidget* over);

    // `dismiss` takes the sheet down; `folders` are the ones it starts with.
    CreateProjectModal(std::function<void()> dismiss, Workspace& workspace,
                       std::vector<std::filesystem::path> folders,
                       FolderChooser chooser = &CreateProjectModal::chooseFolders,
                       QWidget* parent = nullptr);

    QString name() const;
    const std::vector<std::filesystem::path>& folders() const { return m_folders; }
    const std::optional<QString>& failure() const { return m_failure; }
    // The field's placeholder: the first folder's last component, which is the name the project
    // gets when the field is left empty, or "Project name" without folders (such a project is
    // called "Untitled").
    QString placeholder() const;

    // The sheet's actions, as its buttons and keys run them.
    void addFolders();
    void removeFolder(const std::filesystem::path& folder);
    void create();
    void close();

    QLineEdit* nameField() const { return m_name; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* createButton() const { return m_create; }
    QPushButton* cancelButton() const { return m_cancel; }
    IconButton* closeButton() const { return m_close; }
    QLabel* failureLine() const { return m_failureLine; }
    std::vector<FolderRow*> rows() const;
    // The card inside the room the shadow takes.
    QWidget* card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshFolders();

    std::function<void()> m_dismiss;
    Workspace& m_workspace;
    std::vector<std::filesystem::path> m_folders;
    FolderChooser m_chooser;
    std::optional<QString> m_failure;

    QWidget* m_card = nullptr;
    QWidget* m_nameBox = nullptr;
    QLineEdit* m_name = nullptr;
    QWidget* m_folderBox = nullptr;
    QVBoxLayout* m_folderList = nullptr;
    QPushButton* m_add = nullptr;
    QWidget* m_failureRow = nullptr;
    QLabel* m_failureLine = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_create = nullptr;
    IconButton* m_close = nullptr;
};

} // namespace tollin
