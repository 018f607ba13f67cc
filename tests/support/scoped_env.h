// Sets an environment variable for the scope of the object (unset when the value is null) and puts the old value
// back afterwards. Programs started meanwhile inherit it.
#pragma once

#include <cstdlib>
#include <string>

struct scoped_env {
    scoped_env(const char *name, const char *value)
        : name(name)
    {
        const char *old = std::getenv(name);
        had = old != nullptr;
        if (old)
            saved = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~scoped_env()
    {
        if (had)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }
    scoped_env(const scoped_env &) = delete;
    scoped_env &operator=(const scoped_env &) = delete;
    const char *name;
    bool had = false;
    std::string saved;
};
