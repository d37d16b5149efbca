// Firmware upgrade engines.  An upgrade runs synchronously on the caller's
// thread (the Upgrade panel's worker); progress and final messages go to the
// report callback on that same thread.
#pragma once

#include "upgrade/upgrade_format.h"
#include "upgrade/upgrade_io.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Progress (0 to 100) and a message: empty after each packet, else a final
// or error message for the user.
using upgrade_report_t = std::function<void(int progress, const std::string& info)>;

struct upgrade_settings_t {
    // Cipher key of the upgrade files.
    upgrade_key_t key = upgrade_default_key();
    // Time the instrument needs to restart into its bootloader.
    std::uint32_t restart_wait_ms = 8000;
    // I/O time-out set on the engine's sessions; 0 keeps the VISA default.
    int io_timeout_ms = 0;
    // Makes the path to the instrument for one run; empty: a remote service of its own.
    std::function<std::unique_ptr<upgrade_io_t>()> io_factory;
    // Receives each debug line (without the line feed); empty: standard output.
    std::function<void(const std::string&)> debug_sink;
};

// Connection kinds.
constexpr int UPGRADE_CONN_USB = 10;
constexpr int UPGRADE_CONN_TCPIP = 11;

// Messages reported through the callback.
constexpr const char* UPGRADE_MSG_BROKEN = "This file is broken!";
constexpr const char* UPGRADE_MSG_MISMATCH = "This file does not match the device!";
constexpr const char* UPGRADE_MSG_ADS_MISMATCH = "This ADS file does not match the device!";
constexpr const char* UPGRADE_MSG_NO_UPDATE_MODE = "Failed to GetUpdateMode!";
constexpr const char* UPGRADE_MSG_NO_STATUS = "Failed to get update status!";
constexpr const char* UPGRADE_MSG_SUCCESS = "Upgrade success!";
constexpr const char* UPGRADE_MSG_UNSUPPORTED = "This file type is not supported! Please select an .ADS or .ugf file.";
constexpr const char* UPGRADE_MSG_UNREADABLE = "This file cannot be read!";
// Endings that only reach the debug output (see upgrade_t::ending()).
constexpr const char* UPGRADE_MSG_INVALID_ID = "Invalid product id!";
constexpr const char* UPGRADE_MSG_FAILURE = "Upgrade failure!";
constexpr const char* UPGRADE_MSG_CANCELLED = "Upgrade cancelled!";

class upgrade_t {
public:
    upgrade_t();
    virtual ~upgrade_t();
    upgrade_t(const upgrade_t&) = delete;
    upgrade_t& operator=(const upgrade_t&) = delete;

    // Performs the upgrade with the file's contents; 0 when the run went to its end.
    virtual int upgrade(const std::vector<std::uint8_t>& data) = 0;

    // Reads the whole file (bounded by the work buffer) and calls upgrade().
    int upgrade_file(const std::string& path);

    // Thread-safe setters; a run uses the values present when it starts.
    void set_report(upgrade_report_t report);
    void set_settings(const upgrade_settings_t& settings);
    upgrade_settings_t settings() const;
    void set_resource_name(const std::string& resource);
    std::string resource_name() const;

    // Asks a run in progress (or the next one) to stop at its next step;
    // safe from any thread.  A stopped run sends nothing more, not even
    // "*GOTOMAIN": an instrument already in its bootloader stays there, where
    // the upgrade can be run again, rather than starting a partial image.
    void cancel();
    // Lets runs go to their end again.
    void clear_cancel();
    bool cancelled() const;

    // How the last run ended: the message reported to the user, or the one
    // written only to the debug output (UPGRADE_MSG_INVALID_ID,
    // UPGRADE_MSG_FAILURE, UPGRADE_MSG_CANCELLED); empty when it ended
    // without either.
    std::string ending() const;

protected:
    // Snapshot of the shared settings for one run.
    void _begin_run();
    void _debug(const char* function, const std::string& text) const;
    // A non-empty message also becomes the run's ending.
    void _report(int progress, const std::string& info);
    void _set_ending(const std::string& text);
    // Sleeps; false (at once) when the run is cancelled.
    bool _pause(int ms) const;

    upgrade_settings_t m_run_settings;
    upgrade_report_t m_run_report;
    std::string m_run_resource;

private:
    mutable std::mutex m_mutex;
    upgrade_settings_t m_settings;
    upgrade_report_t m_report;
    std::string m_resource;
    std::string m_ending;
    // Under m_mutex; the variable wakes a pause at cancel().
    bool m_cancel = false;
    mutable std::condition_variable m_cancel_cv;
};

// The engine for ".ads", ".ADS" and ".ugf" files.
class upgrade_ads_v1_t : public upgrade_t {
public:
    upgrade_ads_v1_t();
    ~upgrade_ads_v1_t() override;

    int upgrade(const std::vector<std::uint8_t>& data) override;

    // State of the last run, for tests and diagnostics.
    int connection_kind() const { return m_connect_type; }
    std::int8_t product_id() const { return m_product_id; }
    bool is_bootmode() const { return m_is_bootmode; }
    bool is_j000c_st() const { return m_is_j000c_st; }
    bool is_f207() const { return m_is_f207; }
    int progress() const { return m_progress; }

protected:
    int _do_upgrade(const std::vector<std::uint8_t>& data, const std::string& resource_name);
    std::string get_serial_number_from_usb_resource_name(const std::string& resource_name);
    int query_kvr_product_id();
    void normal_open_device_process();
    int update_thread_process(const std::vector<std::uint8_t>& data, int connect_type, bool is_j000c_st,
                              bool is_f207, std::int8_t product_id);
    bool decode_upgrade_file(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& work,
                             std::size_t& image_length);
    bool new_upgrade(const std::uint8_t* image, std::size_t length, std::size_t chunk, const std::string& magic);
    bool old_upgrade_process(const std::vector<std::uint8_t>& data);

private:
    int _write(const std::string& data);
    int _read(std::string& reply);
    int _query(const std::string& cmd, std::string& reply, int delay_ms);
    void _goto_main();
    // Debug lines name the step that closed.
    void _close_session(const char* caller = __builtin_FUNCTION());
    // Ends a cancelled run: nothing more is sent.
    int _stop_cancelled(const char* caller = __builtin_FUNCTION());

    std::string m_resource_name;
    std::string m_serial_number;
    std::unique_ptr<upgrade_io_t> m_io;
    std::uint32_t m_session = 0;
    int m_connect_type = 0;
    bool m_is_bootmode = false;
    bool m_is_j000c_st = false;
    bool m_is_f207 = false;
    bool m_is_private_id = false;
    std::int8_t m_product_id = -1;
    std::uint32_t m_last_packet_number = 0;
    std::uint32_t m_last_packet_checksum = 0;
    int m_progress = 0;
};

// Slot for a second file generation: nothing is done.
class upgrade_ads_v2_t : public upgrade_t {
public:
    int upgrade(const std::vector<std::uint8_t>& data) override;
};

// ".cfg" and ".CFG" files are accepted; nothing is transferred.
class upgrade_cfg_t : public upgrade_t {
public:
    int upgrade(const std::vector<std::uint8_t>& data) override;
};
