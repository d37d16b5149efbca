#pragma once
// Session and identity of one instrument binding: opens and closes the VISA
// session through the binding's remote service, hands it to the driver and
// checks that the instrument is a power supply of the expected model.

#include <cstdint>
#include <mutex>
#include <string>

#include "plib/plib.h"
#include "remote/remote_main.h"

class drv_if_t;
class cfg_device_t;

// Identity parsed from an identification reply.
struct cfg_device_info_t {
    std::string manufacturer;
    std::string model;
    std::string serial_number;
    std::string version;
};

class cfg_remote_t {
public:
    // Result codes of connect_change.
    enum : std::uint32_t {
        CONNECT_OK = 0,
        CONNECT_VISA_FAILED = 1,
        CONNECT_NOT_OPEN = 2,
        CONNECT_ALREADY_OPEN = 3,
        CONNECT_REFUSED = 4,
    };

    static constexpr int io_timeout_ms = 7000;
    // Manufacturer field of a device in its bootloader.
    static constexpr const char* bootloader_manufacturer = "RID Az Udo";

    cfg_remote_t(drv_if_t* drv, remote_main_t* remote, cfg_device_t* owner = nullptr);
    cfg_remote_t(const cfg_remote_t&) = delete;
    cfg_remote_t& operator=(const cfg_remote_t&) = delete;

    void set_model(const std::string& model);
    const std::string& get_model() const { return m_model; }

    // Stored here and copied into the remote service.
    void set_connect_record(const remote_connect_record_t& record);
    // A copy: the record changes on the instrument's worker during a connect
    // while windows read it on the GUI thread.
    remote_connect_record_t get_connect_record() const;

    // ON connects, OFF disconnects; returns one of the result codes.
    std::uint32_t connect_change(plib_switch_t state);

    const std::string& get_manufacturer() const { return m_info.manufacturer; }
    const std::string& get_device_model() const { return m_info.model; }
    const std::string& get_serial_number() const { return m_info.serial_number; }
    const std::string& get_version() const { return m_info.version; }
    cfg_device_info_t get_device_info() const { return m_info; }

    cfg_device_t* get_owner() const { return m_owner; }

    // True when the identified model, family prefix stripped, is m_model.
    bool model_matches(const std::string& identified) const;

    // The identification queries below go out paced by `pace`'s model when
    // a driver is given (a slow instrument loses a query sent too soon
    // after the previous command).
    // "*IDN?" parsed into `info`; false when the query failed. With no model
    // in the reply the private identification supplies it (except for a
    // bootloader).
    static bool read_device_info(remote_main_t& remote, std::uint32_t session, cfg_device_info_t& info,
                                 drv_if_t* pace = nullptr);
    // Model text of the private identification (e.g. "KVRN605X").
    static std::string private_identify(remote_main_t& remote, std::uint32_t session, drv_if_t* pace = nullptr);
    // Product identifier of a power supply, -1 otherwise.
    static int query_product_id(remote_main_t& remote, std::uint32_t session, drv_if_t* pace = nullptr);
    // "KVRN605X" -> "N605X"; empty for texts shorter than four characters.
    static std::string strip_family_prefix(const std::string& model);
    // Splits one "*IDN?" reply (terminator included) into `info`.
    static void parse_idn_reply(const std::string& reply, cfg_device_info_t& info);

private:
    std::uint32_t _connect();
    std::uint32_t _disconnect();
    std::uint32_t _identify();
    void _publish_record();

    drv_if_t* m_drv;
    remote_main_t* m_remote;
    cfg_device_t* m_owner;
    std::string m_model;
    mutable std::mutex m_record_mutex;  // guards m_record
    remote_connect_record_t m_record;
    cfg_device_info_t m_info;
};
