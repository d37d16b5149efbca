/*
 * Decoding routines for VXI-11 opaque data and strings: each reads a 4-byte length, rejects it
 * above the limit, allocates with malloc when the destination is null, then reads the body and its
 * padding. Encoding and freeing go to the library's xdr_bytes and xdr_string. The struct routines
 * chain field codecs with &&, so the first failing field stops the rest.
 */
#include "visa/vxi11/vxi11_xdr_mt.h"

#include <stdlib.h>

/* The body of opaque data (decode): bytes, then padding to 4 bytes. */
static bool_t body_decode(XDR* xdrs, char* data, u_int len) {
  char pad[BYTES_PER_XDR_UNIT];
  /* Padding completes the last 4-byte unit: len 5 gives rest 3, len 8 gives 0. */
  u_int rest = (BYTES_PER_XDR_UNIT - (len % BYTES_PER_XDR_UNIT)) % BYTES_PER_XDR_UNIT;
  if (len != 0 && !XDR_GETBYTES(xdrs, data, len)) return FALSE;
  return rest == 0 || XDR_GETBYTES(xdrs, pad, rest);
}

bool_t vxi11_xdr_bytes_mt(XDR* xdrs, char** data, u_int* len, u_int max) {
  u_int n = 0;
  /* Encoding reads only constant padding; freeing touches nothing shared. */
  if (xdrs->x_op != XDR_DECODE) return xdr_bytes(xdrs, data, len, max);
  /* A length above max fails here, before anything is allocated. */
  if (!xdr_u_int(xdrs, &n) || n > max) return FALSE;
  *len = n;
  if (n == 0) return TRUE;
  /* A buffer the caller already supplied is reused and must hold at least n bytes. */
  if (*data == NULL) {
    *data = (char*)malloc(n);
    if (*data == NULL) return FALSE;
  }
  return body_decode(xdrs, *data, n);
}

bool_t vxi11_xdr_string_mt(XDR* xdrs, char** str, u_int max) {
  u_int n = 0;
  if (xdrs->x_op != XDR_DECODE) return xdr_string(xdrs, str, max);
  if (!xdr_u_int(xdrs, &n) || n > max) return FALSE;
  if (*str == NULL) {
    *str = (char*)malloc((size_t)n + 1);
    if (*str == NULL) return FALSE;
  }
  (*str)[n] = '\0';
  return body_decode(xdrs, *str, n);
}

bool_t xdr_Device_ReadResp_mt(XDR* xdrs, Device_ReadResp* objp) {
  return xdr_Device_ErrorCode(xdrs, &objp->error) && xdr_long(xdrs, &objp->reason) &&
         vxi11_xdr_bytes_mt(xdrs, &objp->data.data_val, &objp->data.data_len, VXI11_MAX_DATA);
}

bool_t xdr_Device_WriteParms_mt(XDR* xdrs, Device_WriteParms* objp) {
  return xdr_Device_Link(xdrs, &objp->lid) && xdr_u_long(xdrs, &objp->io_timeout) &&
         xdr_u_long(xdrs, &objp->lock_timeout) && xdr_Device_Flags(xdrs, &objp->flags) &&
         vxi11_xdr_bytes_mt(xdrs, &objp->data.data_val, &objp->data.data_len, VXI11_MAX_DATA);
}

bool_t xdr_Create_LinkParms_mt(XDR* xdrs, Create_LinkParms* objp) {
  return xdr_long(xdrs, &objp->clientId) && xdr_bool(xdrs, &objp->lockDevice) &&
         xdr_u_long(xdrs, &objp->lock_timeout) &&
         vxi11_xdr_string_mt(xdrs, &objp->device, VXI11_MAX_DEVICE_NAME);
}
