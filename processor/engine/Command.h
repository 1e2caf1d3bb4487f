#pragma once

/** A state edit on its way to the audio thread, run there with its owner. */
template <typename Owner>
class Command
{
public:
    virtual ~Command() = default;
    virtual void execute (Owner& owner) = 0;
};

/** A command that calls the function object it was made from. */
template <typename Owner, typename F>
class TemplateCommand : public Command<Owner>, private F
{
public:
    explicit TemplateCommand (F function) : F (std::move (function)) {}

    void execute (Owner& owner) override { F::operator() (owner); }
};
