// The toast library and its styles, fetched apart from the app's start code (see ./toast).
import 'vue-sonner/style.css'

export { toast, Toaster } from 'vue-sonner'
