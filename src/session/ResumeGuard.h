#pragma once

#include <QPointer>

#include <cstdint>

namespace tollin {

// Taken at the start of a model's coroutine and asked after every co_await: the resumption
// still counts only while the model exists and its generation is the one the coroutine began
// under. A model bumps its generation whenever it fails, tears down or starts over, so work begun
// before that ends without effect instead of touching a model that has moved on.
//
// `Model` is a QObject with `std::uint64_t generation() const`.
template <typename Model> class ResumeGuard {
public:
    explicit ResumeGuard(Model* model) : m_model(model), m_generation(model->generation()) {}

    bool holds() const { return m_model && m_model->generation() == m_generation; }
    explicit operator bool() const { return holds(); }

    // The model, whatever its generation; null once it is gone.
    Model* model() const { return m_model.data(); }

private:
    QPointer<Model> m_model;
    std::uint64_t m_generation;
};

} // namespace tollin
