/*
 * Thread-safe XDR routines for the variable-length parts of the VXI-11
 * core channel.  libtirpc decodes the padding after opaque data and strings
 * into one static scratch buffer shared by all threads, a data race when
 * several links decode at once.  These decode the same wire format with the
 * padding in a local buffer and the same length limits; use them instead of
 * the generated xdr_Device_ReadResp, xdr_Device_WriteParms and
 * xdr_Create_LinkParms wherever more than one thread decodes.
 */
#ifndef ARBEL_VXI11_XDR_MT_H
#define ARBEL_VXI11_XDR_MT_H

#include "vxi11/vxi11_core.h"

#ifdef __cplusplus
extern "C" {
#endif

bool_t vxi11_xdr_bytes_mt(XDR* xdrs, char** data, u_int* len, u_int max);
bool_t vxi11_xdr_string_mt(XDR* xdrs, char** str, u_int max);
bool_t xdr_Device_ReadResp_mt(XDR* xdrs, Device_ReadResp* objp);
bool_t xdr_Device_WriteParms_mt(XDR* xdrs, Device_WriteParms* objp);
bool_t xdr_Create_LinkParms_mt(XDR* xdrs, Create_LinkParms* objp);

#ifdef __cplusplus
}
#endif

#endif
