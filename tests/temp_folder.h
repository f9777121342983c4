#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

// A folder of a test's own under the system's temporary folder, removed with all it holds when the
// test ends.
class CTempFolder {
public:
    explicit CTempFolder(const std::string& strPrefix)
    {
        std::string strTemplate = (std::filesystem::temp_directory_path() / (strPrefix + "-XXXXXX")).string();
        if (!mkdtemp(strTemplate.data()))
            throw std::runtime_error("cannot make a temporary folder from " + strTemplate);
        m_path = strTemplate;
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    ~CTempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }

    const std::filesystem::path& GetPath() const { return m_path; }

private:
    std::filesystem::path m_path;
};
