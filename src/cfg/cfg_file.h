#ifndef CFG_FILE_H
#define CFG_FILE_H

// The configuration-file writer of one instrument: gathers the Home, list
// and Wave settings into one `cfg_data` element and puts a recalled element
// back into them.  GUI thread only.

#include "cfg/cfg_file_format.h"

#include <pugixml.hpp>

#include <string>

class drv_if_t;
class cfg_remote_t;
class cfg_data_home_t;
class cfg_data_list_t;
class cfg_data_wave_t;

class cfg_file_t {
public:
    cfg_file_t(drv_if_t* pdrv, cfg_remote_t* premote, cfg_data_home_t* phome, cfg_data_list_t* plist,
               cfg_data_wave_t* pwave);
    cfg_file_t(const cfg_file_t&) = delete;
    cfg_file_t& operator=(const cfg_file_t&) = delete;

    // The application's version text, also written into record files.
    static const char* get_software_version() { return cfg_file_software_version; }

    // A new file holding only the root; false when it cannot be written.
    static bool create(const std::string& path) { return cfg_file_create(path); }

    // Appends this instrument to the file; false (file unchanged) when the
    // file cannot be loaded, has no root or cannot be written.
    bool save(const std::string& path);
    // Appends this instrument under `root` of a document in memory.
    void append_to(pugi::xml_node root);
    // Replaces the settings with those of one `cfg_data` element.
    bool recall(pugi::xml_node cfg_data);

    // What the driver answers; decides the optional elements.
    cfg_file_caps_t get_caps() const;
    // The instrument's settings as the file carries them.
    cfg_file_instrument_t collect();
    // Puts a record read from a file back into the settings objects.
    void apply(const cfg_file_instrument_t& inst);

private:
    drv_if_t* m_pdrv;
    cfg_remote_t* m_premote;
    cfg_data_home_t* m_phome;
    cfg_data_list_t* m_plist;
    cfg_data_wave_t* m_pwave;
};

#endif
