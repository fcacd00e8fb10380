#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/Files.h"

namespace orvanta::test {

inline std::string md5(const std::filesystem::path& file) {
    const std::string out = commandOutput("md5sum '" + file.string() + "'");
    return out.substr(0, out.find(' '));
}

// Checks that every movie in a recording's folder is among the files the reference server holds
// (its state page's "files"), byte for byte by MD5; returns how many movies the folder holds.
inline int expectMoviesOnServer(const std::filesystem::path& folder, const nlohmann::json& state) {
    int movies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".mov") continue;
        ++movies;
        bool found = false;
        for (const auto& f : state["files"]) {
            if (f["name"] != entry.path().filename().string()) continue;
            found = true;
            EXPECT_EQ(f["md5"], md5(entry.path())) << entry.path();
        }
        EXPECT_TRUE(found) << entry.path() << " is not on the server: " << state["files"].dump(2);
    }
    return movies;
}

}  // namespace orvanta::test
