#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <utility>

// Our own plug-in modules (capture devices, web engine), loaded on first use
// and kept for the rest of the run: what they bring cannot be unloaded.
namespace ModuleLoader {

struct Location {
    QString fileName;
    QString buildDir; // where the build put it; empty when not known
    QString missingText; // the reason given when no file is found
};

// Beside the program, in its plugins folder, then in buildDir: the first root
// object `accepts` takes; nullptr with the reasons in *error otherwise.
QObject *load(const Location &where, const std::function<bool(QObject *)> &accepts, QString *error);

} // namespace ModuleLoader

// One module's state: the first get() loads it, later calls give the same answer.
template <typename Module> class OnDemandModule
{
public:
    explicit OnDemandModule(ModuleLoader::Location where)
        : m_where(std::move(where))
    {
    }

    // `onFirstTry(module, error)` runs once, after the one attempt to load.
    template <typename OnFirstTry> Module *get(QString *error, OnFirstTry onFirstTry)
    {
        if (!m_tried) {
            m_tried = true;
            QObject *root = ModuleLoader::load(
                m_where, [](QObject *object) { return qobject_cast<Module *>(object) != nullptr; }, &m_error);
            m_module = qobject_cast<Module *>(root);
            onFirstTry(m_module, m_error);
        }
        if (!m_module && error)
            *error = m_error;
        return m_module;
    }

    bool isLoaded() const { return m_module != nullptr; }

private:
    ModuleLoader::Location m_where;
    Module *m_module = nullptr;
    QString m_error;
    bool m_tried = false;
};
